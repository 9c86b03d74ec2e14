/*
 * Owns the agent's single state object; ide_reset replaces it, so references taken earlier from
 * ide() become invalid.
 */
#include "agents/ide/idestate.h"

namespace {

ide_state* state = new ide_state;

}  // namespace

ide_state& ide() { return *state; }

void ide_reset()
{
    delete state;
    state = new ide_state;
}
