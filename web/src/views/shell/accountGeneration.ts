// The page's one account generation. Every GitHub step captures it before it
// awaits the core and drops its answer once another account change moved it on;
// the shell and the sign-in panel advance the same counter.

import { AccountGeneration } from "../../models/inventory";

export const accountGeneration = new AccountGeneration();
