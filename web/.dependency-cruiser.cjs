// The page's modules import one way: shell → api → models → views (the bridge at the bottom, the
// React views on top, components beside the views that use them), and no module reaches itself
// through others. Type-only imports count: a circle of types still ties two modules together.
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
    {
      name: "shell-imports-nothing-above",
      comment: "The bridge to the window is the floor of the page.",
      severity: "error",
      from: { path: "^src/shell/" },
      to: { path: "^src/(api|models|views|components)/" },
    },
    {
      name: "api-imports-no-models-or-views",
      severity: "error",
      from: { path: "^src/api/" },
      to: { path: "^src/(models|views|components)/" },
    },
    {
      name: "models-import-no-views",
      severity: "error",
      from: { path: "^src/models/" },
      to: { path: "^src/(views|components)/" },
    },
    {
      name: "components-import-no-views",
      severity: "error",
      from: { path: "^src/components/" },
      to: { path: "^src/views/" },
    },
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
