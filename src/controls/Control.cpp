/*
 * Keeps the state that control models share and tells observers when it changes. The setters go
 * through Assign, which calls Changed only when the value differs. The control holds observers
 * weakly, and the Subscription returned by Observe owns them, so dropping it ends the calls.
 */
#include "controls/Control.h"

#include <algorithm>

namespace controls {

Control::Control(Form* owner, std::string name, std::string caption)
    : name_(std::move(name)), caption_(std::move(caption)) {
  if (owner != nullptr) owner->Register(*this);
}

void Control::SetCaption(const std::string& caption) { Assign(caption_, caption); }
void Control::SetVisible(bool visible) { Assign(visible_, visible); }
void Control::SetEnabled(bool enabled) { Assign(enabled_, enabled); }

base::Subscription Control::Observe(Handler observer) {
  auto shared = std::make_shared<Handler>(std::move(observer));
  observers_.push_back(shared);
  return base::Subscription(std::move(shared));
}

void Control::Changed() {
  std::erase_if(observers_, [](const std::weak_ptr<Handler>& w) { return w.expired(); });
  // Copy first: an observer may subscribe or drop another while it runs.
  auto observers = observers_;
  for (const auto& weak : observers) {
    // The lock keeps an observer alive while it runs, even if it drops its own subscription; one
    // dropped earlier in this round is skipped.
    if (auto observer = weak.lock()) (*observer)();
  }
}

Control* Form::Find(const std::string& name) const {
  // With duplicate names, the control registered first is found.
  auto it = std::find_if(controls_.begin(), controls_.end(),
                         [&](const Control* c) { return c->Name() == name; });
  return it == controls_.end() ? nullptr : *it;
}

}  // namespace controls
