// Subscriptions to the events of the core and the shell.
//
// A subscription resolves only after a round trip to the shell, so the one who
// asked for it may be gone by then. `holdSubscription` keeps a "gone" mark for
// its owner: a subscription that resolves after `release` is undone at once,
// and `release` undoes one that already resolved. Every view that subscribes
// goes through it.

import { listen, type ShellEvent, type Unsubscribe } from "../shell/bridge";
import { WINDOW_RESIZE_EVENT } from "./shellServices";
import type { AppUpdateProgress, LocalFsChangedEvent } from "./types";

export type { ShellEvent, Unsubscribe };

export const LOCAL_FS_CHANGED_EVENT = "local-fs-changed";
export const APP_UPDATE_PROGRESS_EVENT = "app-update-progress";

export const listenLocalFsChanged = (handler: (event: ShellEvent<LocalFsChangedEvent>) => void) =>
  listen<LocalFsChangedEvent>(LOCAL_FS_CHANGED_EVENT, handler);

export const listenAppUpdateProgress = (handler: (event: ShellEvent<AppUpdateProgress>) => void) =>
  listen<AppUpdateProgress>(APP_UPDATE_PROGRESS_EVENT, handler);

export const listenWindowResize = (handler: (event: ShellEvent<unknown>) => void) =>
  listen(WINDOW_RESIZE_EVENT, handler);

/**
 * Holds a pending subscription for an owner that can go away. `onFailure` hears
 * a failed subscription only while the owner is still there.
 * Answers the owner's `release`.
 */
export function holdSubscription(
  subscription: Promise<Unsubscribe>,
  onFailure?: (error: unknown) => void,
): () => void {
  let gone = false;
  let unsubscribe: Unsubscribe | null = null;
  subscription.then(
    (resolved) => {
      if (gone) {
        void resolved();
      } else {
        unsubscribe = resolved;
      }
    },
    (error: unknown) => {
      if (!gone) {
        onFailure?.(error);
      }
    },
  );
  return () => {
    if (gone) {
      return;
    }
    gone = true;
    const resolved = unsubscribe;
    unsubscribe = null;
    if (resolved) {
      void resolved();
    }
  };
}
