/*
 * Defines Action's constructors, one per action type, plus its defaulted copy, move and
 * destructor, so the wrapped variant is instantiated only here.
 */
#include "editor/actions.hpp"

namespace lumbra {

// Undo is written by hand because the X-macro list starts after it.
Action::Action(action::Undo a) : value_(std::in_place_type<action::Undo>, std::move(a)) {}
#define LUMBRA_ACTION_CONSTRUCTOR(name)                                                                      \
  Action::Action(action::name a) : value_(std::in_place_type<action::name>, std::move(a)) {}
LUMBRA_OTHER_ACTIONS(LUMBRA_ACTION_CONSTRUCTOR)
#undef LUMBRA_ACTION_CONSTRUCTOR

Action::Action(const Action& other) = default;
Action::Action(Action&& other) noexcept = default;
Action& Action::operator=(const Action& other) = default;
Action& Action::operator=(Action&& other) noexcept = default;
Action::~Action() = default;

} // namespace lumbra
