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
  projectCommandRunKey: string | null;
}

const UPDATE_TEXTS: Readonly<Record<string, string>> = {
  downloading: "Downloading app update",
  installing: "Installing app update",
  restarting: "Restarting Vantorel",
};

export function busyTexts(marks: BusyMarks): string[] {
  const texts: string[] = [];
  if (marks.projectCommandRunKey !== null) texts.push("Running project command");
  if (Object.hasOwn(UPDATE_TEXTS, marks.updaterState.phase)) texts.push(UPDATE_TEXTS[marks.updaterState.phase]);
  if (marks.agentSettingsSaving) texts.push("Saving developer tool settings");
  if (marks.applyingChanges) texts.push("Applying project changes");
  if (marks.githubRefreshing) texts.push("Refreshing GitHub projects");
  if (marks.scanning) texts.push("Scanning workspace folders");
  if (marks.vscodeDetecting) texts.push("Detecting Visual Studio Code");
  if (marks.agentToolsLoading) texts.push("Detecting terminals and agents");
  if (marks.hasToken === null) texts.push("Checking GitHub access");
  return texts;
}
