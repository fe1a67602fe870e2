#pragma once

// Toolkit-neutral control models. The rule that runs through the whole program:
// changing a control from code runs none of its handlers; only a user's action does
// (the User* methods), and it applies the action to the model first, then runs the
// handler. Views (Qt widgets) observe models and redraw; headless, nothing observes.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Dispatch.h"
#include "base/Subscription.h"

namespace controls {

using Handler = std::function<void()>;

class Form;

class Control {
 public:
  // Registers itself with its form, so views and tests can reach it by name.
  Control(Form* owner, std::string name, std::string caption = {});
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  virtual ~Control() = default;

  const std::string& Name() const { return name_; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);

  bool Visible() const { return visible_; }
  void SetVisible(bool visible);

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  // Called after every change of the model's state.
  [[nodiscard]] base::Subscription Observe(Handler observer);

 protected:
  void Changed();
  // A user can act only on what is shown and enabled.
  bool Actionable() const { return visible_ && enabled_; }
  template <typename T>
  void Assign(T& field, const T& value) {
    if (field == value) return;
    field = value;
    Changed();
  }

 private:
  std::string name_;
  std::string caption_;
  bool visible_ = true;
  bool enabled_ = true;
  std::vector<std::weak_ptr<Handler>> observers_;
};

// A window's controls, in the order they were created, reachable by name.
class Form {
 public:
  Form() = default;
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;
  virtual ~Form() = default;

  void Register(Control& control) { controls_.push_back(&control); }
  const std::vector<Control*>& Controls() const { return controls_; }
  Control* Find(const std::string& name) const;

 private:
  std::vector<Control*> controls_;
};

}  // namespace controls
