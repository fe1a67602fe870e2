// The window in English: which of the user's languages it speaks, the texts made of
// words and values, every text the three windows and the tray can show, the
// translation file itself, and the views drawing the translation over models that keep
// the program's own words.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FakeProgram.h"
#include "WatchdogCodes.h"
#include "gui/MainWindowView.h"
#include "gui/Pictures.h"
#include "gui/TaskPaneBarWidget.h"
#include "gui/Translation.h"
#include "gui/Views.h"

namespace {

using gui::Language;

bool Ascii(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Each test sets the language it needs; the others in this program see the window in
// the program's own words.
class TranslationTest : public ::testing::Test {
 protected:
  void TearDown() override { gui::UseLanguage(Language::Russian); }
};

// ---- which language

struct LanguagesCase {
  const char* name;
  QStringList uiLanguages;  // as QLocale gives them, from LANGUAGE, LC_ALL, LC_MESSAGES, LANG
  Language expected;
};

void PrintTo(const LanguagesCase& c, std::ostream* out) { *out << c.name; }

class UsersLanguageTest : public ::testing::TestWithParam<LanguagesCase> {};

TEST_P(UsersLanguageTest, IsTheFirstOfTheirsThatTheWindowSpeaks) {
  EXPECT_EQ(gui::UsersLanguage(GetParam().uiLanguages), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, UsersLanguageTest,
    ::testing::Values(
        LanguagesCase{"AmericanEnglish", {"en-US", "en-Latn-US", "en"}, Language::English},
        LanguagesCase{"BritishEnglish", {"en-GB", "en-Latn-GB", "en"}, Language::English},
        LanguagesCase{"Russian", {"ru-RU", "ru-Cyrl-RU", "ru"}, Language::Russian},
        LanguagesCase{"TheCLocale", {"C"}, Language::Russian},
        LanguagesCase{"GermanThenEnglish", {"de", "de-DE", "en", "en-US", "ru"}, Language::English},
        LanguagesCase{"GermanThenRussianThenEnglish", {"de", "ru", "ru-RU", "en", "en-US"}, Language::Russian},
        LanguagesCase{"GermanAlone", {"de-DE", "de-Latn-DE", "de"}, Language::Russian},
        LanguagesCase{"NoneAtAll", {}, Language::Russian}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- texts of words and values

struct ComposedCase {
  const char* name;
  const char* text;
  const char* english;
};

void PrintTo(const ComposedCase& c, std::ostream* out) { *out << c.name; }

const ComposedCase kComposedCases[] = {
    {"FirmwareVersionInTheDeviceBar", "Кеструн версия 3", "Kestrune version 3"},
    {"ProgramVersionInTheSettingsBar", "Версия программы 3.5.3.0", "Program version 3.5.3.0"},
    {"AResetRecord", "2024г./январь/5 дата /10 ч.7мин.", "5 January 2024, 10 h 7 min"},
    {"AResetRecordOfAMonthThatIsNone", "24г./13/31 дата /23 ч.59мин.", "31 13 24, 23 h 59 min"},
    {"AnUnansweredPing", " Нет доступа ya.ru [ 10:00:00 02.01.2027", " No access ya.ru [ 10:00:00 02.01.2027"},
    {"AnUnansweredHostWithAPercentSign", " Нет доступа %2host [ 1", " No access %2host [ 1"},
    {"AnAnsweredPing", "ya.ru 12 mc [ 10:00:00 02.01.2027", "ya.ru 12 mc [ 10:00:00 02.01.2027"},
    {"TheAdapterCount", "Найдено 2", "Found 2"},
    {"NoStoredAdapterCount", "Последняя запись отсутствует", "Last record none"},
    {"TheStoredAdapterCount", "Последняя запись 02.01.2027  видеоадаптеры = 2",
     "Last record 02.01.2027  display adapters = 2"},
    {"TheRebootCountdown", "Программная перезагрузка через 3минуты", "Software reboot in 3 minutes"},
    {"ADevicesName", "HID KESTRUNE", "HID KESTRUNE"},
    {"ATextTheWindowDoesNotHave", "Привет", "Привет"},
    {"TheSecondStartsCaption", "Информация", "Information"},
    {"TheSecondStartsMessage", "Программа уже запущена", "The program is already running"},
    {"TheCloseQuestion", "Закрыть программу?", "Close the program?"},
};

class ComposedTextTest : public TranslationTest, public ::testing::WithParamInterface<ComposedCase> {};

TEST_P(ComposedTextTest, IsTranslatedByItsWordsAndKeepsItsValues) {
  gui::UseLanguage(Language::English);
  EXPECT_EQ(gui::Shown(GetParam().text).toStdString(), GetParam().english);
  EXPECT_EQ(gui::ShownLanguage().AsShown(GetParam().text), GetParam().english);
  gui::UseLanguage(Language::Russian);
  EXPECT_EQ(gui::Shown(GetParam().text).toStdString(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Texts, ComposedTextTest, ::testing::ValuesIn(kComposedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- every text of the windows

// The texts the three windows' controls hold now: captions, items, tree nodes, the
// tray's hint and the help pages, not what the user types; and their pictures.
void CollectTexts(const controls::Form& form, std::set<std::string>& texts, std::set<std::string>& pictures) {
  for (const controls::Control* control : form.Controls()) {
    if (const auto* image = dynamic_cast<const controls::Image*>(control)) pictures.insert(image->Resource());
    texts.insert(control->Caption());
    if (const auto* list = dynamic_cast<const controls::ItemList*>(control)) {
      texts.insert(list->Items().begin(), list->Items().end());
    }
    if (const auto* bar = dynamic_cast<const controls::TaskPaneBar*>(control)) {
      for (const auto& item : bar->Items()) texts.insert(item.caption);
    }
    if (const auto* tree = dynamic_cast<const controls::TreeView*>(control)) {
      for (const auto& root : tree->Roots()) {
        texts.insert(root.text);
        for (const auto& child : root.children) texts.insert(child.text);
      }
    }
    if (const auto* tray = dynamic_cast<const controls::TrayIcon*>(control)) texts.insert(tray->Hint());
    if (const auto* memo = dynamic_cast<const controls::Memo*>(control)) texts.insert(memo->Text());
  }
}

// A run that shows most of what the windows can say: a watchdog with its settings and
// a reset record, the display adapters, the countdown with its length, and the
// questions of the delete and the close.
TEST_F(TranslationTest, EveryTextTheWindowsShowHasItsEnglish) {
  fakes::FakeProgram program;
  const auto watchdog = program.hid.Plug(watchdog::kWatchdogProduct);
  program.loop.RunPosted();
  program.main.Timer1.Fire();
  program.hid.Deliver(watchdog, 0, watchdog_codes::Frame(watchdog_codes::kSettingsReport, {1, 4, 3, 0}));
  program.hid.Deliver(watchdog, 0, watchdog_codes::Frame(watchdog_codes::kResetRecordReport, {0, 24, 3, 15, 10, 5}));
  program.main.JvXPCheckbox2.SetChecked(true);
  program.main.ComboBox3.SetItemIndex(1);
  program.tool.FormShow();
  program.main.BitBtn22Click();
  program.main.N6Click();

  std::set<std::string> texts;
  std::set<std::string> pictures;
  for (const controls::Form* form : std::initializer_list<const controls::Form*>{&program.main, &program.chooser,
                                                                                &program.tool}) {
    CollectTexts(*form, texts, pictures);
  }
  texts.insert(program.messages.questions.begin(), program.messages.questions.end());
  ASSERT_EQ(program.messages.questions.size(), 2u);
  ASSERT_TRUE(texts.count("24г./март/15 дата /10 ч.5мин.")) << "the reset record is listed";
  ASSERT_TRUE(texts.count("Кеструн версия 3")) << "the firmware's version is shown";

  gui::UseLanguage(Language::English);
  for (const std::string& text : texts) {
    const QString shown = gui::Shown(text);
    // ASCII too, so that a saved list holds it in any single-byte code page.
    EXPECT_TRUE(Ascii(shown)) << "\"" << text << "\" is shown as \"" << shown.toStdString() << "\"";
  }
  ASSERT_FALSE(pictures.empty());
  for (const std::string& picture : pictures) {
    const QString svg = QString::fromUtf8(gui::pictures::ImageSvg(picture));
    EXPECT_TRUE(svg.contains(QStringLiteral("</svg>"))) << picture;
    EXPECT_TRUE(Ascii(svg)) << picture << " draws words left in Russian:\n" << svg.toStdString();
  }
}

// In the program's own language every picture is drawn as it was made.
TEST_F(TranslationTest, InRussianThePicturesAreTheirOwnWords) {
  for (const char* picture : {"header", "vendor", "map", "email", "messenger1", "messenger2", "login"}) {
    const QByteArray shown = gui::pictures::ImageSvg(picture);
    QFile file(QStringLiteral(":/pictures/%1.svg").arg(QString::fromLatin1(picture)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << picture;
    EXPECT_EQ(shown, file.readAll()) << picture;
  }
}

// ---- the translation file

struct TranslationEntry {
  QString source;
  QString translation;
  QString type;  // "unfinished", "obsolete" or "vanished" for one that is not in use
};

std::vector<TranslationEntry> ReadTranslationFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
  std::vector<TranslationEntry> entries;
  QXmlStreamReader xml(&file);
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == u"message") {
      entries.emplace_back();
    } else if (xml.name() == u"source" && !entries.empty()) {
      entries.back().source = xml.readElementText();
    } else if (xml.name() == u"translation" && !entries.empty()) {
      entries.back().type = xml.attributes().value(QStringLiteral("type")).toString();
      entries.back().translation = xml.readElementText();
    }
  }
  if (xml.hasError()) throw std::runtime_error(path.toStdString() + ": " + xml.errorString().toStdString());
  return entries;
}

QSet<QString> Values(const QString& text) {
  static const QRegularExpression value(QStringLiteral("%[1-9]"));
  QSet<QString> values;
  for (auto match = value.globalMatch(text); match.hasNext();) values.insert(match.next().captured());
  return values;
}

// Nothing left for a translator to do or to tidy, and each translation keeps every
// value of its text: one lost would be a count or a date the user never sees.
TEST(TranslationFileTest, EveryTextIsTranslatedAndKeepsItsValues) {
  const auto entries = ReadTranslationFile(QStringLiteral(KESTRUNE_TRANSLATION_SOURCE));
  ASSERT_FALSE(entries.empty());
  for (const TranslationEntry& entry : entries) {
    const std::string source = entry.source.toStdString();
    EXPECT_TRUE(entry.type.isEmpty()) << "\"" << source << "\" is " << entry.type.toStdString();
    EXPECT_FALSE(entry.translation.trimmed().isEmpty()) << "\"" << source << "\" has no translation";
    EXPECT_TRUE(Ascii(entry.translation)) << "\"" << source << "\"";
    EXPECT_EQ(Values(entry.translation), Values(entry.source)) << "\"" << source << "\"";
  }
}

// ---- the views

TEST_F(TranslationTest, TheViewsDrawTheTranslationOverTheProgramsOwnWords) {
  gui::UseLanguage(Language::English);
  fakes::FakeProgram program;
  gui::Views views(program.forms);
  QWidget& window = views.MainWindow().Window();
  const auto* settingsBar = window.findChild<gui::TaskPaneBarWidget*>(QStringLiteral("JvXPBar2"));
  ASSERT_NE(settingsBar, nullptr);
  EXPECT_EQ(settingsBar->Caption(), QStringLiteral("Program version 3.5.3.0"));
  EXPECT_EQ(program.main.JvXPBar2.Caption(), "Версия программы 3.5.3.0") << "the model keeps its own words";
  const auto* hosts = window.findChild<QComboBox*>(QStringLiteral("ComboBox1"));
  ASSERT_NE(hosts, nullptr);
  EXPECT_EQ(hosts->itemText(0), QStringLiteral("Off"));

  // What the user types is theirs: shown as typed, kept as typed.
  auto* host = window.findChild<QLineEdit*>(QStringLiteral("Edit1"));
  ASSERT_NE(host, nullptr);
  program.main.Edit1.SetText("Выключен");
  EXPECT_EQ(host->text(), QStringLiteral("Выключен"));

  // A list that grows line by line translates each new line.
  program.main.TimeListBox.Add("24г./март/15 дата /10 ч.5мин.");
  const auto* records = window.findChild<QListWidget*>(QStringLiteral("TimeListBox"));
  ASSERT_NE(records, nullptr);
  ASSERT_EQ(records->count(), 1);
  EXPECT_EQ(records->item(0)->text(), QStringLiteral("15 March 24, 10 h 5 min"));
}

}  // namespace
