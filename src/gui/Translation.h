#pragma once

// The window in the user's language. The windows hold their texts in the program's own
// language, Russian, and keep them so: the views translate each text where they draw
// it, by Qt's translator, from the English translation built into the program.

#include <QString>
#include <QStringList>
#include <string>

#include "platform/WindowLanguage.h"

namespace gui {

enum class Language { Russian, English };

// The first of the user's languages, in Qt's order (LANGUAGE, then LC_ALL, LC_MESSAGES
// and LANG), that the window is written in. The C and POSIX locales read as Russian,
// the system's own, and so does a list that names neither language.
Language UsersLanguage(const QStringList& uiLanguages);

// From now on the window speaks that language: called before the first window or
// message box is made, since a view translates a text when it draws it.
void UseLanguage(Language language);
// UseLanguage with the language of the user's locale.
void UseUsersLanguage();

// The window's text in the language in use. A text made of fixed words and values (a
// count, a date, a host) is translated by its words, each value kept as it is unless
// it is itself a text of the window (a month, a length of time). A text the translation
// does not know (a device's name, a host, a user's entry) is shown as it stands.
QString Shown(const std::string& text);

// The same for the program's core, which saves what the user read in the window.
class ShownLanguage : public platform::WindowLanguage {
 public:
  std::string AsShown(const std::string& text) const override;
};

}  // namespace gui
