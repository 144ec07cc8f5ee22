// What the header's busy indicator says, in the order it names them.

export interface BusyMarks {
  applyingChanges: boolean;
  githubRefreshing: boolean;
  scanning: boolean;
  hasToken: boolean | null;
}

export function busyTexts(marks: BusyMarks): string[] {
  const texts: string[] = [];
  if (marks.applyingChanges) texts.push("Applying project changes");
  if (marks.githubRefreshing) texts.push("Refreshing GitHub projects");
  if (marks.scanning) texts.push("Scanning workspace folders");
  if (marks.hasToken === null) texts.push("Checking GitHub access");
  return texts;
}
