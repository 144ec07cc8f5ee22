// Pages of the GitHub web host that the account views open or show.

import { GITHUB_WEB_HOST } from "../../models/inventory";

// Put in by the page build: the OAuth App the core's browser sign-in sends as
// client_id, so the settings link names the same application.
declare const __VANTOREL_GITHUB_OAUTH_CLIENT_ID__: string;

export const GITHUB_OAUTH_CLIENT_ID: string = __VANTOREL_GITHUB_OAUTH_CLIENT_ID__;

const webUrl = (path: string) => `https://${GITHUB_WEB_HOST}${path}`;

/** Where the user reviews or revokes Vantorel's OAuth App. */
export const oauthApplicationSettingsUrl = () =>
  webUrl(`/settings/connections/applications/${encodeURIComponent(GITHUB_OAUTH_CLIENT_ID)}`);

export const NEW_FINE_GRAINED_TOKEN_URL = webUrl("/settings/personal-access-tokens/new");

export const avatarUrl = (login: string, size = 64) => `${webUrl(`/${encodeURIComponent(login)}.png`)}?size=${size}`;
