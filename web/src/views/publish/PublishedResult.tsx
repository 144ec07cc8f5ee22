// What a finished publish shows in both dialogs: the repository's address, which opens in the
// system browser, and the steps the core took, its warnings marked.

import Box from "@mui/material/Box";
import Link from "@mui/material/Link";
import Typography from "@mui/material/Typography";
import { errorText, openExternalUrl } from "../../api";
import type { PublishResult } from "../../api/types";
import { isWarningStep } from "./scanAssessment";

/** Opens the repository's page; a failure to open is the dialog's error. */
export async function openRepository(url: string, onError: (text: string) => void): Promise<void> {
  try {
    await openExternalUrl(url);
  } catch (failure) {
    onError(errorText(failure));
  }
}

export function RepositoryLink({ result, onError, inline = false }: { result: PublishResult; onError: (text: string) => void; inline?: boolean }) {
  return (
    <Link component="button" type="button" variant="body2" sx={inline ? { verticalAlign: "baseline" } : undefined} onClick={() => void openRepository(result.url, onError)}>
      {result.url}
    </Link>
  );
}

export function PublishSteps({ result, label }: { result: PublishResult; label?: string }) {
  return (
    <Box component="ul" aria-label={label} sx={{ m: 0, pl: 2.5 }}>
      {result.steps.map((step, index) => (
        <Typography key={index} component="li" variant="body2" color={isWarningStep(step) ? "warning.main" : undefined}>
          {step}
        </Typography>
      ))}
    </Box>
  );
}
