// Ten counts and the language bar over the whole inventory, regardless of filters.

import { memo, useMemo } from "react";
import Box from "@mui/material/Box";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import type { ProjectRow } from "../../models/inventory";
import { languageMix, sliceTooltip, summaryCards } from "./summary";

/** Rendered again only for a new project list, not for every change of the table state. */
export const SummaryCards = memo(function SummaryCards({ projects }: { projects: readonly ProjectRow[] }) {
  const cards = useMemo(() => summaryCards(projects), [projects]);
  const slices = useMemo(() => languageMix(projects), [projects]);
  if (projects.length === 0) return null;
  return (
    <Box
      component="section"
      aria-label="Project summary"
      sx={{
        display: "grid",
        // Equal columns while the values fit; a column that a value needs grows instead, so a
        // value never breaks over two lines ("24.0 MB").
        gridTemplateColumns: { xs: "repeat(2, minmax(max-content, 1fr))", sm: "repeat(5, minmax(max-content, 1fr))", lg: "repeat(10, minmax(max-content, 1fr))" },
        gap: { xs: 1, lg: 1.5 },
      }}
    >
      {cards.map((card) => (
        <Box
          key={card.label}
          data-summary-card={card.label}
          sx={{
            position: "relative",
            overflow: "hidden",
            border: 1,
            borderColor: card.accent ? `${card.accent}38` : "divider",
            borderRadius: 1,
            px: 1.5,
            py: 1,
            bgcolor: "background.paper",
            ...(card.accent
              ? { "&::before": { content: '""', position: "absolute", top: 0, left: 0, right: 0, height: 2, bgcolor: card.accent } }
              : {}),
          }}
        >
          {/* The label takes the card's width without widening it: only the value sizes the column. */}
          <Typography variant="caption" color="text.secondary" component="div" noWrap sx={{ width: 0, minWidth: "100%" }}>
            {card.label}
          </Typography>
          <Typography component="div" sx={{ fontSize: 24, lineHeight: "24px", fontWeight: 650, mt: 0.5, whiteSpace: "nowrap" }}>
            {card.value}
          </Typography>
        </Box>
      ))}
      <Box sx={{ gridColumn: "1 / -1" }}>
        <Typography variant="caption" color="text.secondary">
          {`Primary language across ${projects.length} projects`}
        </Typography>
        <Box sx={{ display: "flex", gap: "2px", height: 12, borderRadius: 6, overflow: "hidden", mt: 0.5 }}>
          {slices.map((slice) => (
            <Tooltip key={slice.name} title={sliceTooltip(slice, projects.length)}>
              <Box
                data-language-slice={slice.name}
                sx={{ flexGrow: slice.count, flexBasis: 0, minWidth: 3, bgcolor: slice.color }}
              />
            </Tooltip>
          ))}
        </Box>
        <Box sx={{ display: "flex", flexWrap: "wrap", gap: 1.5, mt: 0.75 }}>
          {slices.map((slice) => (
            <Box key={slice.name} sx={{ display: "flex", alignItems: "center", gap: 0.5 }}>
              <Box sx={{ width: 9, height: 9, bgcolor: slice.color }} />
              <Typography variant="caption">{slice.name}</Typography>
              <Typography variant="caption" color="text.secondary">
                {slice.count}
              </Typography>
            </Box>
          ))}
        </Box>
      </Box>
    </Box>
  );
});
