// What the header's busy indicator says, in the order it names them.

export interface BusyMarks {
  applyingChanges: boolean;
  githubRefreshing: boolean;
  scanning: boolean;
  hasToken: boolean | null;
  updaterState: { phase: string };
  agentSettingsSaving: boolean;
  vscodeDetecting: boolean;
  agentToolsLoading: boolean;
  checkoutName: string | null;
  vscodeLaunchProject: unknown;
  agentLaunchKey: string | null;
  todoLaunchProject: unknown;
  /** Job id to project id. */
  appIconJobs: ReadonlyMap<string, string>;
  catalogSaving: boolean;
  metadataSaving: boolean;
  projectCommandRunKey: string | null;
}

const UPDATE_TEXTS: Readonly<Record<string, string>> = {
  downloading: "Downloading app update",
  installing: "Installing app update",
  restarting: "Restarting Vantorel",
};

export function busyTexts(marks: BusyMarks): string[] {
  const texts: string[] = [];
  if (marks.checkoutName !== null) texts.push(`Checking out ${marks.checkoutName}`);
  if (marks.vscodeLaunchProject != null) texts.push("Opening Visual Studio Code");
  if (marks.agentLaunchKey !== null) texts.push("Opening coding agent");
  if (marks.todoLaunchProject != null) texts.push("Opening TODO.md");
  if (marks.projectCommandRunKey !== null) texts.push("Running project command");
  const icons = new Set(marks.appIconJobs.values()).size;
  if (icons > 0) texts.push(`Creating ${icons} app icon${icons === 1 ? "" : "s"}`);
  if (Object.hasOwn(UPDATE_TEXTS, marks.updaterState.phase)) texts.push(UPDATE_TEXTS[marks.updaterState.phase]);
  if (marks.agentSettingsSaving) texts.push("Saving developer tool settings");
  if (marks.catalogSaving) texts.push("Saving project settings");
  if (marks.metadataSaving) texts.push("Saving project metadata");
  if (marks.applyingChanges) texts.push("Applying project changes");
  if (marks.githubRefreshing) texts.push("Refreshing GitHub projects");
  if (marks.scanning) texts.push("Scanning workspace folders");
  if (marks.vscodeDetecting) texts.push("Detecting Visual Studio Code");
  if (marks.agentToolsLoading) texts.push("Detecting terminals and agents");
  if (marks.hasToken === null) texts.push("Checking GitHub access");
  return texts;
}
