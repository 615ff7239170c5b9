// sessions — the conversations a chat client holds with a model, and how a
// stored conversation is shaped into the history of the next turn.
//
//   session.h  Session: one conversation, owned by its holder
//   history.h  the history policies and ShapeHistory, the one shaping order
//              every adapter's turn applies
#pragma once

#include "providers/sessions/history.h"
#include "providers/sessions/session.h"
