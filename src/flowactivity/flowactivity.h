// flowactivity — the activity feed: while a flow runs, each connection decision and
// each block report becomes one short line of HTML for the owner that watches the run
// (a background run, an interactive session, the Workbench).
//
//   entry.h    ActivityEntry, ActivityRing, the time form of the lines
//   render.h   the connection and block lines, the payload preview
//   install.h  Owner, and installing the renderers on a flow and its blocks
#pragma once

#include "flowactivity/entry.h"
#include "flowactivity/install.h"
#include "flowactivity/render.h"
