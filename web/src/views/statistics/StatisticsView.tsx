// The live statistics of the whole portfolio, computed in the page from what the shell holds.

import { useMemo, type ReactNode } from "react";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import CircularProgress from "@mui/material/CircularProgress";
import Paper from "@mui/material/Paper";
import Typography from "@mui/material/Typography";
import ArrowBackIcon from "@mui/icons-material/ArrowBack";
import CheckCircleOutlineIcon from "@mui/icons-material/CheckCircleOutline";
import InsightsIcon from "@mui/icons-material/Insights";
import RefreshIcon from "@mui/icons-material/Refresh";
import WarningAmberIcon from "@mui/icons-material/WarningAmber";
import type { MetadataStore, ProjectCatalog } from "../../api/types";
import { formatBytes, formatCount, formatRelativeTime } from "../../models/formats";
import type { ProjectRow } from "../../models/inventory";
import { computePortfolioStatistics, percentOf } from "../../models/statistics";
import { BarListCard, DonutChartCard, MetricCard, RankedListCard } from "./charts";

export interface StatisticsViewProps {
  projects: readonly ProjectRow[];
  login: string;
  metadataStore: MetadataStore;
  catalog: ProjectCatalog;
  favoriteIds: ReadonlySet<string>;
  pinnedIds: ReadonlySet<string>;
  refreshing: boolean;
  onBack: () => void;
  onRefresh: () => void;
}

function Section({ title, description, columns, children }: { title: string; description: string; columns: number; children: ReactNode }) {
  return (
    <Box component="section" aria-label={title} sx={{ display: "grid", gap: 1.5 }}>
      <Box>
        <Typography variant="h6" component="h2">
          {title}
        </Typography>
        <Typography variant="body2" color="text.secondary">
          {description}
        </Typography>
      </Box>
      <Columns count={columns}>{children}</Columns>
    </Box>
  );
}

function Columns({ count, children }: { count: number; children: ReactNode }) {
  return (
    <Box sx={{ display: "grid", gap: 2, gridTemplateColumns: { xs: "1fr", md: `repeat(${count}, minmax(0, 1fr))` } }}>
      {children}
    </Box>
  );
}

export function StatisticsView(props: StatisticsViewProps) {
  const { projects, login, metadataStore, catalog, favoriteIds, pinnedIds, refreshing } = props;
  const stats = useMemo(
    () => computePortfolioStatistics(projects, metadataStore, catalog, login, favoriteIds, pinnedIds),
    [projects, metadataStore, catalog, login, favoriteIds, pinnedIds],
  );
  const total = stats.totalProjects;
  const attention = stats.needsAttention > 0;

  const header = (
    <Box sx={{ display: "flex", alignItems: "flex-start", gap: 2, flexWrap: "wrap" }}>
      <Button startIcon={<ArrowBackIcon />} onClick={props.onBack}>
        Projects
      </Button>
      <Box sx={{ flex: 1, minWidth: 240 }}>
        <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
          <InsightsIcon color="primary" />
          <Typography variant="h5" component="h1">
            Statistics
          </Typography>
          <Chip size="small" variant="outlined" label="Live portfolio view" />
        </Box>
        <Typography variant="body2" color="text.secondary">
          Project footprint, health, organization, GitHub reach, and completed activity.
        </Typography>
      </Box>
      <Button
        variant="outlined"
        startIcon={refreshing ? <CircularProgress size={16} /> : <RefreshIcon />}
        disabled={refreshing}
        onClick={props.onRefresh}
      >
        Refresh data
      </Button>
    </Box>
  );

  return (
    <Box sx={{ height: "100%", overflow: "auto" }}>
      <Box sx={{ maxWidth: 1480, mx: "auto", p: 3, display: "grid", gap: 3 }}>
        {header}
        {total === 0 ? (
          <Paper variant="outlined" sx={{ p: 5, textAlign: "center" }}>
            <Typography variant="h6" component="p">
              No project statistics yet
            </Typography>
            <Typography variant="body2" color="text.secondary">
              Add a workspace or connect GitHub, then refresh the project inventory.
            </Typography>
          </Paper>
        ) : (
          <>
            <Box sx={{ display: "grid", gap: 2, gridTemplateColumns: "repeat(auto-fill, minmax(170px, 1fr))" }}>
              <MetricCard
                label="Projects"
                value={formatCount(total)}
                detail={`${stats.matchedProjects} available locally and on GitHub`}
                accent="#3987e5"
              />
              <MetricCard
                label="Local coverage"
                value={`${percentOf(stats.localProjects, total)}%`}
                detail={`${stats.localProjects} local folders`}
                accent="#199e70"
              />
              <MetricCard
                label="GitHub coverage"
                value={`${percentOf(stats.githubProjects, total)}%`}
                detail={`${stats.githubProjects} repositories`}
                accent="#9085e9"
              />
              <MetricCard
                label="Total footprint"
                value={`${stats.footprintIncomplete ? "~" : ""}${formatBytes(stats.totalFootprintBytes)}`}
                detail="GitHub size or bounded local scan"
                accent="#2fb8ac"
              />
              <MetricCard label="Stars earned" value={formatCount(stats.stars)} detail="Across visible GitHub repositories" accent="#c98500" />
              <MetricCard
                label="Needs attention"
                value={formatCount(stats.needsAttention)}
                detail={`${percentOf(stats.needsAttention, total)}% need Git or remote setup`}
                accent={attention ? "#e66767" : "#199e70"}
                icon={attention ? <WarningAmberIcon fontSize="small" aria-hidden /> : <CheckCircleOutlineIcon fontSize="small" aria-hidden />}
              />
              <MetricCard
                label="Favorites & pins"
                value={`${stats.favorites} / ${stats.pinned}`}
                detail="Favorites / pinned projects"
                accent="#db61a2"
              />
              <MetricCard
                label="Protected"
                value={formatCount(stats.protectedProjects)}
                detail="Guarded from destructive actions"
                accent="#d95926"
              />
              <MetricCard
                label="Recent activity"
                value={formatCount(stats.recentActivity)}
                detail="Completed actions in the last 30 days"
                accent="#79c0ff"
              />
              <MetricCard
                label="Project resources"
                value={formatCount(stats.resourceCount)}
                detail={`${stats.resourceProjects} projects with saved links`}
                accent="#2fb8ac"
              />
            </Box>
            <Columns count={3}>
              <DonutChartCard title="Project availability" description="Where each project currently lives." slices={stats.status} />
              <DonutChartCard title="GitHub visibility" description="Private and public repository mix." slices={stats.visibility} />
              <DonutChartCard
                title="Matching provenance"
                description="How local folders connect to GitHub repositories."
                slices={stats.matching}
              />
            </Columns>
            <Columns count={2}>
              <Box sx={{ display: "grid", gap: 2, alignContent: "start" }}>
                <BarListCard
                  title="Languages"
                  description="Primary language across the unified inventory."
                  slices={stats.languages}
                  denominator={total}
                />
                <BarListCard
                  title="Workspace distribution"
                  description="Local projects by monitored root."
                  slices={stats.workspaces}
                  denominator={stats.localProjects}
                />
              </Box>
              <Box sx={{ display: "grid", gap: 2, alignContent: "start" }}>
                <BarListCard
                  title="Git health signals"
                  description="Signals can overlap when a repository has multiple conditions."
                  slices={stats.gitSignals}
                  denominator={stats.localProjects}
                />
                <BarListCard
                  title="Metadata coverage"
                  description="How completely the portfolio has been organized."
                  slices={stats.metadataCoverage}
                  denominator={total}
                />
              </Box>
            </Columns>
            <Section
              title="Operational resources"
              description="Saved websites, service dashboards, domains, and supporting systems by explicit source."
              columns={2}
            >
              <BarListCard title="Resource types" description="What the saved links represent." slices={stats.resourceKinds} denominator={stats.resourceCount} />
              <BarListCard
                title="Providers"
                description="Providers entered or retained from evidence."
                slices={stats.resourceProviders}
                denominator={stats.resourceCount}
              />
              <BarListCard
                title="Environments"
                description="Production, staging, and development coverage."
                slices={stats.resourceEnvironments}
                denominator={stats.resourceCount}
              />
              <BarListCard
                title="Resource provenance"
                description="Manual entries and accepted evidence-based suggestions."
                slices={stats.resourceSources}
                denominator={stats.resourceCount}
              />
            </Section>
            <Section
              title="Portfolio organization"
              description="Categories, roles, priority, tags, and strategic pillars across all projects."
              columns={3}
            >
              <BarListCard title="Categories" description="Primary project categories." slices={stats.categories} denominator={total} />
              <BarListCard title="Portfolio roles" description="Assigned role distribution." slices={stats.roles} denominator={total} />
              <BarListCard title="Priorities" description="Priority 1–5 assignment." slices={stats.priorities} denominator={total} />
              <BarListCard title="Top tags" description="Tags can appear on multiple projects." slices={stats.tags} />
              <BarListCard title="Strategic pillars" description="Pillars can span multiple projects." slices={stats.pillars} />
              <BarListCard title="Completed actions" description="Informational activity history by action." slices={stats.activityActions} />
            </Section>
            <Section title="Project rankings" description="Largest projects, repository reach, and latest GitHub activity." columns={3}>
              <RankedListCard
                title="Largest footprint"
                description="GitHub size or local bounded scan."
                entries={stats.largestProjects}
                format={formatBytes}
              />
              <RankedListCard
                title="Most starred"
                description="Repositories with visible stars."
                entries={stats.mostStarred}
                format={(value) => `${formatCount(value)} ★`}
              />
              <RankedListCard
                title="Recently pushed"
                description="Latest GitHub push timestamps."
                entries={stats.recentlyPushed}
                format={(value) => formatRelativeTime(new Date(value).toISOString())}
              />
            </Section>
          </>
        )}
      </Box>
    </Box>
  );
}
