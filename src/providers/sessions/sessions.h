// sessions — the conversations a chat client holds with a model, and how a
// stored conversation is shaped into the history of the next turn.
//
//   manager.h  Manager: the session store of one client
//   history.h  the history policies and ShapeHistory, the one shaping order
//              every adapter's turn applies
#pragma once

#include "providers/sessions/history.h"
#include "providers/sessions/manager.h"
