// The avatar button at the right of the header bar and its menu: setup, the
// projects view, refresh, the GitHub profile, workspace folders and the GitHub
// connection.

import { useState, type MouseEvent, type ReactNode } from "react";
import Avatar from "@mui/material/Avatar";
import Badge from "@mui/material/Badge";
import Box from "@mui/material/Box";
import Divider from "@mui/material/Divider";
import IconButton from "@mui/material/IconButton";
import ListItemText from "@mui/material/ListItemText";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import AccountCircleIcon from "@mui/icons-material/AccountCircle";
import { avatarUrl } from "./githubLinks";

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
  onOpenStatistics: () => void;
  onOpenSettings: () => void;
  /** Opens the Runs view, on the tab the shell picks. */
  onOpenRuns: () => void;
  activeRunCount: number;
}

const AVATAR_SIZE = 30;

/** Which dot the avatar wears: root errors outrank a pending setup. */
export function accountBadgeColor(rootErrorCount: number, onboardingPending: boolean): "error" | "warning" | null {
  if (rootErrorCount > 0) {
    return "error";
  }
  return onboardingPending ? "warning" : null;
}

// The menu list skips this header when it picks the item to focus.
function MenuHeader({ login, hasToken }: { login: string; hasToken: boolean }) {
  return (
    <Box sx={{ px: 2, pt: 1, pb: 1.25 }}>
      <Typography variant="subtitle2" noWrap>
        {login !== "" ? login : "Local mode"}
      </Typography>
      <Typography variant="caption" color="text.secondary">
        {hasToken ? "GitHub connected" : "GitHub access not configured"}
      </Typography>
    </Box>
  );
}
MenuHeader.muiSkipListHighlight = true;

export function AccountMenu(props: AccountMenuProps) {
  const { login, hasToken, onboardingPending, rootErrorCount, currentView, refreshDisabled, navigationLocked } = props;
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const badge = accountBadgeColor(rootErrorCount, onboardingPending);

  const choose = (action: () => void) => () => {
    setAnchor(null);
    action();
  };

  const item = (key: string, label: string, disabled: boolean, action: () => void, trailing?: ReactNode, selected = false) => (
    <MenuItem key={key} disabled={disabled} selected={selected} onClick={choose(action)}>
      <ListItemText>{label}</ListItemText>
      {trailing}
    </MenuItem>
  );

  const items: ReactNode[] = [<MenuHeader key="header" login={login} hasToken={hasToken} />, <Divider key="top" />];
  if (onboardingPending) {
    items.push(item("setup", "Finish setup", navigationLocked, props.onOpenOnboarding));
  }
  if (currentView !== "projects") {
    items.push(item("projects", "Projects", navigationLocked, props.onOpenProjects));
  }
  items.push(
    item(
      "runs",
      "Runs",
      navigationLocked,
      props.onOpenRuns,
      props.activeRunCount > 0 ? (
        <Typography variant="caption" color="text.secondary" sx={{ ml: 2 }}>
          {`${props.activeRunCount} active`}
        </Typography>
      ) : undefined,
      currentView === "runs",
    ),
  );
  items.push(item("statistics", "Statistics", navigationLocked, props.onOpenStatistics, undefined, currentView === "statistics"));
  items.push(item("refresh", "Refresh projects", refreshDisabled, props.onRefresh));
  if (login !== "") {
    items.push(item("profile", "Open GitHub profile", false, props.onOpenProfile));
  }
  items.push(<Divider key="bottom" />);
  items.push(item("settings", "Settings", navigationLocked, props.onOpenSettings, undefined, currentView === "settings"));
  items.push(
    item(
      "workspaces",
      "Workspace folders",
      navigationLocked,
      props.onOpenWorkspaces,
      rootErrorCount > 0 ? (
        <Typography variant="caption" color="error" sx={{ ml: 2 }}>
          {`${rootErrorCount} unavailable`}
        </Typography>
      ) : undefined,
    ),
  );
  items.push(item("token", "GitHub connection", navigationLocked, props.onOpenToken));

  return (
    <>
      <Tooltip title={login !== "" ? `${login} menu` : "Account and settings"}>
        <IconButton
          aria-label="Open account menu"
          aria-haspopup="menu"
          aria-expanded={anchor !== null}
          onClick={(event: MouseEvent<HTMLElement>) => setAnchor(event.currentTarget)}
          size="small"
        >
          <Badge
            variant="dot"
            overlap="circular"
            color={badge ?? "default"}
            invisible={badge === null}
            data-testid="account-badge"
            data-badge={badge ?? "none"}
          >
            {login !== "" ? (
              <Avatar src={avatarUrl(login)} alt={login} sx={{ width: AVATAR_SIZE, height: AVATAR_SIZE }} />
            ) : (
              <Avatar
                role="img"
                aria-label="Local mode"
                sx={{ width: AVATAR_SIZE, height: AVATAR_SIZE, bgcolor: "primary.main" }}
              >
                <AccountCircleIcon fontSize="small" />
              </Avatar>
            )}
          </Badge>
        </IconButton>
      </Tooltip>
      <Menu
        anchorEl={anchor}
        open={anchor !== null}
        onClose={() => setAnchor(null)}
        anchorOrigin={{ vertical: "bottom", horizontal: "right" }}
        transformOrigin={{ vertical: "top", horizontal: "right" }}
        slotProps={{ paper: { sx: { minWidth: 250 } } }}
      >
        {items}
      </Menu>
    </>
  );
}
