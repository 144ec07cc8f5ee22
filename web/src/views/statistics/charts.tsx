// The statistics view's cards. Slice colours are either the view's own palette or definition
// colours that passed `definitionColor`; they reach the page only as SVG attributes and style
// property values, never as CSS text.

import type { ReactNode } from "react";
import Box from "@mui/material/Box";
import Paper from "@mui/material/Paper";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import { percentOf, type ChartSlice, type RankedProject } from "../../models/statistics";

const NO_DATA = "No data available yet.";

function Card({ title, description, children }: { title: string; description: string; children: ReactNode }) {
  return (
    <Paper variant="outlined" component="section" aria-label={title} sx={{ p: 2, minWidth: 0 }}>
      <Typography variant="subtitle1" component="h3" sx={{ fontWeight: 600 }}>
        {title}
      </Typography>
      <Typography variant="body2" color="text.secondary" sx={{ mb: 1.5 }}>
        {description}
      </Typography>
      {children}
    </Paper>
  );
}

function OneLine({ text, variant = "body2" }: { text: string; variant?: "body2" | "caption" }) {
  return (
    <Tooltip title={text}>
      <Typography variant={variant} noWrap sx={{ minWidth: 0, flex: 1 }}>
        {text}
      </Typography>
    </Tooltip>
  );
}

export interface MetricCardProps {
  label: string;
  value: string;
  detail: string;
  accent: string;
  icon?: ReactNode;
}

export function MetricCard({ label, value, detail, accent, icon }: MetricCardProps) {
  return (
    <Paper
      variant="outlined"
      role="group"
      aria-label={label}
      style={{ borderLeftColor: accent }}
      sx={{ p: 1.5, borderLeftWidth: 4, minWidth: 0 }}
    >
      <Box sx={{ display: "flex", alignItems: "center", gap: 0.75 }}>
        <Typography variant="caption" color="text.secondary" noWrap sx={{ flex: 1 }}>
          {label}
        </Typography>
        {icon}
      </Box>
      <Typography variant="h5" component="p" style={{ color: accent }} sx={{ fontWeight: 600 }}>
        {value}
      </Typography>
      <Typography variant="caption" color="text.secondary">
        {detail}
      </Typography>
    </Paper>
  );
}

const RING_SIZE = 144;
const RING_WIDTH = (RING_SIZE - 88) / 2;
const RING_RADIUS = (RING_SIZE - RING_WIDTH) / 2;
const CIRCUMFERENCE = 2 * Math.PI * RING_RADIUS;

function Swatch({ color }: { color: string }) {
  return <Box aria-hidden style={{ backgroundColor: color }} sx={{ width: 10, height: 10, borderRadius: 0.5, flexShrink: 0 }} />;
}

export function DonutChartCard({ title, description, slices }: { title: string; description: string; slices: readonly ChartSlice[] }) {
  const total = slices.reduce((sum, slice) => sum + slice.value, 0);
  if (total === 0) {
    return (
      <Card title={title} description={description}>
        <Typography variant="body2" color="text.secondary">
          {NO_DATA}
        </Typography>
      </Card>
    );
  }
  const name = `${title}: ${slices.map((slice) => `${slice.label} ${slice.value}`).join(", ")}`;
  let start = 0;
  const arcs = slices.map((slice) => {
    const length = (slice.value / total) * CIRCUMFERENCE;
    const arc = (
      <circle
        key={slice.id}
        cx={RING_SIZE / 2}
        cy={RING_SIZE / 2}
        r={RING_RADIUS}
        fill="none"
        stroke={slice.color}
        strokeWidth={RING_WIDTH}
        strokeDasharray={`${length} ${CIRCUMFERENCE}`}
        strokeDashoffset={-start}
      />
    );
    start += length;
    return arc;
  });
  return (
    <Card title={title} description={description}>
      <Box sx={{ display: "flex", alignItems: "center", gap: 2, flexWrap: "wrap" }}>
        <Box sx={{ position: "relative", width: RING_SIZE, height: RING_SIZE, flexShrink: 0 }}>
          <svg role="img" aria-label={name} width={RING_SIZE} height={RING_SIZE} viewBox={`0 0 ${RING_SIZE} ${RING_SIZE}`}>
            <g transform={`rotate(-90 ${RING_SIZE / 2} ${RING_SIZE / 2})`}>{arcs}</g>
          </svg>
          <Box
            aria-hidden
            sx={{
              position: "absolute",
              inset: RING_WIDTH,
              borderRadius: "50%",
              display: "flex",
              flexDirection: "column",
              alignItems: "center",
              justifyContent: "center",
            }}
          >
            <Typography variant="h6" component="span" sx={{ lineHeight: 1.1 }}>
              {total}
            </Typography>
            <Typography variant="caption" color="text.secondary">
              total
            </Typography>
          </Box>
        </Box>
        <Box component="ul" sx={{ listStyle: "none", m: 0, p: 0, flex: 1, minWidth: 140 }}>
          {slices.map((slice) => (
            <Box component="li" key={slice.id} sx={{ display: "flex", alignItems: "center", gap: 1, py: 0.25 }}>
              <Swatch color={slice.color} />
              <OneLine text={slice.label} />
              <Typography variant="body2">{slice.value}</Typography>
              <Typography variant="caption" color="text.secondary" sx={{ minWidth: 36, textAlign: "right" }}>
                {`${percentOf(slice.value, total)}%`}
              </Typography>
            </Box>
          ))}
        </Box>
      </Box>
    </Card>
  );
}

export interface BarListCardProps {
  title: string;
  description: string;
  slices: readonly ChartSlice[];
  /** Percentages are shown only against a denominator. */
  denominator?: number;
}

export function BarListCard({ title, description, slices, denominator }: BarListCardProps) {
  const largest = Math.max(1, ...slices.map((slice) => slice.value));
  return (
    <Card title={title} description={description}>
      {slices.length === 0 ? (
        <Typography variant="body2" color="text.secondary">
          {NO_DATA}
        </Typography>
      ) : (
        <Box component="ul" sx={{ listStyle: "none", m: 0, p: 0, display: "grid", gap: 1 }}>
          {slices.map((slice) => (
            <Box component="li" key={slice.id} sx={{ minWidth: 0 }}>
              <Box sx={{ display: "flex", alignItems: "baseline", gap: 1 }}>
                <OneLine text={slice.label} />
                <Typography variant="body2">{slice.value}</Typography>
                {denominator !== undefined && (
                  <Typography variant="caption" color="text.secondary" sx={{ minWidth: 36, textAlign: "right" }}>
                    {`${percentOf(slice.value, denominator)}%`}
                  </Typography>
                )}
              </Box>
              {/* "24" is 14 % opacity on the slice's own six-digit colour. */}
              <Box aria-hidden style={{ backgroundColor: `${slice.color}24` }} sx={{ height: 6, borderRadius: 3, mt: 0.5 }}>
                <Box
                  style={{ backgroundColor: slice.color, width: `${Math.max(3, (slice.value / largest) * 100)}%` }}
                  sx={{ height: "100%", borderRadius: 3 }}
                />
              </Box>
            </Box>
          ))}
        </Box>
      )}
    </Card>
  );
}

export interface RankedListCardProps {
  title: string;
  description: string;
  entries: readonly RankedProject[];
  format: (value: number) => string;
}

export function RankedListCard({ title, description, entries, format }: RankedListCardProps) {
  return (
    <Card title={title} description={description}>
      {entries.length === 0 ? (
        <Typography variant="body2" color="text.secondary">
          No ranked projects yet.
        </Typography>
      ) : (
        <Box component="ol" sx={{ listStyle: "none", m: 0, p: 0, display: "grid", gap: 1 }}>
          {entries.map((entry, index) => (
            <Box component="li" key={`${index}:${entry.name}`} sx={{ display: "flex", alignItems: "center", gap: 1.5, minWidth: 0 }}>
              <Typography variant="caption" color="text.secondary" sx={{ width: 18, textAlign: "right" }}>
                {index + 1}
              </Typography>
              <Box sx={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column" }}>
                <OneLine text={entry.name} />
                {entry.detail !== null && (
                  <Typography variant="caption" color="text.secondary" noWrap>
                    {entry.detail}
                  </Typography>
                )}
              </Box>
              <Typography variant="body2">{format(entry.value)}</Typography>
            </Box>
          ))}
        </Box>
      )}
    </Card>
  );
}
