// The page's modules import one way: shell → api → models → views (the bridge at the bottom, the
// React views on top, components beside the views that use them), and no module reaches itself
// through others. Type-only imports count: a circle of types still ties two modules together.

// Each folder of src/ and the folders above it, which it may not import.
const above = {
  shell: ["api", "models", "components", "views"],
  api: ["models", "components", "views"],
  models: ["components", "views"],
  components: ["views"],
};

/** @type {import('dependency-cruiser').IConfiguration} */
module.exports = {
  forbidden: [
    {
      name: "no-circular",
      comment: "Move what both modules need into a module that both import.",
      severity: "error",
      from: {},
      to: { circular: true },
    },
    ...Object.entries(above).map(([folder, higher]) => ({
      name: `${folder}-imports-nothing-above-it`,
      severity: "error",
      from: { path: `^src/${folder}/` },
      to: { path: `^src/(${higher.join("|")})/` },
    })),
    {
      name: "imports-resolve",
      comment: "An import the check cannot follow would hide its direction.",
      severity: "error",
      from: {},
      to: { couldNotResolve: true },
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    enhancedResolveOptions: { extensions: [".ts", ".tsx", ".js", ".mjs", ".json"] },
  },
};
