// The avatar button at the right of the header bar and its menu: setup, the
// projects view, refresh, the GitHub profile, workspace folders and the GitHub
// connection.

export type AccountMenuView = "projects" | "runs" | "statistics" | "settings";

export interface AccountMenuProps {
  /** Empty in local mode. */
  login: string;
  /** True only when the shell knows a credential is stored. */
  hasToken: boolean;
  /** An onboarding state is loaded and not completed. */
  onboardingPending: boolean;
  /** Root errors of the last full scan; 0 without a scan. */
  rootErrorCount: number;
  currentView: AccountMenuView;
  refreshDisabled: boolean;
  /** The update navigation lock. */
  navigationLocked: boolean;
  onRefresh: () => void;
  onOpenProfile: () => void;
  onOpenOnboarding: () => void;
  onOpenProjects: () => void;
  onOpenToken: () => void;
  onOpenWorkspaces: () => void;
}
