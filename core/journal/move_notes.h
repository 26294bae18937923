#pragma once
// Session notes follow the sessions that journaled moves carried elsewhere.

#include <vector>

#include "core/base/sqlite.h"
#include "core/journal/op.h"

namespace vellora {

// Which way moves are taken: as recorded, or undone.
enum class MoveDirection { Forward, Reverse };

// Rewrites the session paths of notes for every move in list order: the moved path itself and
// every path under a moved folder (compared with a trailing "/", so /a/bc is not under /a/b),
// then rewrites the notes file of each project a moved note now lies in. Errors are swallowed:
// a note left behind is no reason to fail a change that has already happened.
void rename_notes_for_moves(Connection& db, const std::vector<Op>& ops, MoveDirection direction);

}  // namespace vellora
