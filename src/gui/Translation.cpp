#include "gui/Translation.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>
#include <algorithm>
#include <memory>
#include <vector>

// Static libraries do not register their resources by themselves. The macro declares
// the resource's loader, which lives in the global namespace.
static void LoadTranslationResources() { Q_INIT_RESOURCE(translations); }

namespace gui {
namespace {

// The context of every text in the translation file.
constexpr char kContext[] = "Kestrune";
constexpr char kEnglishTranslation[] = ":/translations/kestrune_en.qm";

// Every text of the windows, their pictures, the tray and the message boxes that stands
// as it is, in the program's own words (which keep their own spacing and spelling).
// lupdate reads them from here into the translation file.
constexpr const char* kWholeTexts[] = {
    // the bars and their items
    QT_TRANSLATE_NOOP("Kestrune", "Кеструн"),
    QT_TRANSLATE_NOOP("Kestrune", "Список перезапусков"),
    QT_TRANSLATE_NOOP("Kestrune", "Настройки"),
    QT_TRANSLATE_NOOP("Kestrune", "Список приборов"),
    QT_TRANSLATE_NOOP("Kestrune", "Проверка связи"),
    QT_TRANSLATE_NOOP("Kestrune", "Видеоадаптеры"),
    QT_TRANSLATE_NOOP("Kestrune", "Информация по обновлениям программы"),
    QT_TRANSLATE_NOOP("Kestrune", "Информация по настройке"),
    QT_TRANSLATE_NOOP("Kestrune", "Первый запуск"),
    QT_TRANSLATE_NOOP("Kestrune", "Пояснения названийд установок"),
    QT_TRANSLATE_NOOP("Kestrune", "Возможности"),
    // the statistics page
    QT_TRANSLATE_NOOP("Kestrune", "Статистика сбросов"),
    QT_TRANSLATE_NOOP("Kestrune", "Сохранить в файл"),
    QT_TRANSLATE_NOOP("Kestrune", "Удалить статистику"),
    // the watchdog's settings page
    QT_TRANSLATE_NOOP("Kestrune", "Время для обратного отсчёта перед перезагрузкой"),
    QT_TRANSLATE_NOOP("Kestrune", "1 мин перед перезагрузкой"),
    QT_TRANSLATE_NOOP("Kestrune", "2 мин перед перезагрузкой"),
    QT_TRANSLATE_NOOP("Kestrune", "3 мин перед перезагрузкой"),
    QT_TRANSLATE_NOOP("Kestrune", "4 мин перед перезагрузкой"),
    QT_TRANSLATE_NOOP("Kestrune", "5 мин перед перезагрузкой"),
    QT_TRANSLATE_NOOP("Kestrune", "6 мин перед перезагрузкой"),
    QT_TRANSLATE_NOOP("Kestrune", "7 мин перед перезагрузкой"),
    QT_TRANSLATE_NOOP("Kestrune", "8 мин перед перезагрузкой"),
    QT_TRANSLATE_NOOP("Kestrune", "9 мин перед перезагрузкой"),
    QT_TRANSLATE_NOOP("Kestrune", "10 мин перед перезагрузкой"),
    QT_TRANSLATE_NOOP("Kestrune", "Установлен звуковой сигнал "),
    QT_TRANSLATE_NOOP("Kestrune", "Режим работы Kestrune"),
    QT_TRANSLATE_NOOP("Kestrune", "Режим работы \"Агрессивный\""),
    QT_TRANSLATE_NOOP("Kestrune", "Режим работы \"Деликатный\""),
    // the ping page
    QT_TRANSLATE_NOOP("Kestrune", "Выключен"),
    // the display adapters' page
    QT_TRANSLATE_NOOP("Kestrune", "Видеоадптеры"),
    QT_TRANSLATE_NOOP("Kestrune", "Текущее количество карт"),
    QT_TRANSLATE_NOOP("Kestrune", "Последняя запись по количествам "),
    QT_TRANSLATE_NOOP("Kestrune", "Сохранить количество карт "),
    QT_TRANSLATE_NOOP("Kestrune", "Действия при отключении видеоадаптера"),
    QT_TRANSLATE_NOOP("Kestrune", "Задействовать KS в процесс перезагрузки ПК"),
    QT_TRANSLATE_NOOP("Kestrune", "Произвести перезагрузку ПК программно"),
    QT_TRANSLATE_NOOP("Kestrune", "2 минуты"),
    QT_TRANSLATE_NOOP("Kestrune", "3минуты"),
    QT_TRANSLATE_NOOP("Kestrune", "4 минуты"),
    QT_TRANSLATE_NOOP("Kestrune", "5 минуты"),
    QT_TRANSLATE_NOOP("Kestrune", "6 минуты"),
    QT_TRANSLATE_NOOP("Kestrune", "7 минуты"),
    QT_TRANSLATE_NOOP("Kestrune", "8 минуты"),
    QT_TRANSLATE_NOOP("Kestrune", "9 минуты"),
    QT_TRANSLATE_NOOP("Kestrune", "10 минуты"),
    QT_TRANSLATE_NOOP("Kestrune", "отсутствует"),
    // the program's settings page
    QT_TRANSLATE_NOOP("Kestrune", "Запуск при старте  Windows"),
    QT_TRANSLATE_NOOP("Kestrune", "Прятать  при старте  Windows"),
    QT_TRANSLATE_NOOP("Kestrune", "Следить за изменением количества видеоадаптеров"),
    QT_TRANSLATE_NOOP("Kestrune", "Определять количество видеоадаптеров при загрузки ПК"),
    QT_TRANSLATE_NOOP("Kestrune", "Посылать сообщение KS о корректном отключении при перезагрузке ПК"),
    QT_TRANSLATE_NOOP("Kestrune", "Удерживать компьютер включённым до синхронизации с программой"),
    // the menus: the contacts' and the tray's
    QT_TRANSLATE_NOOP("Kestrune", "Скопировать в буфер"),
    QT_TRANSLATE_NOOP("Kestrune", "Показать/Скрыть"),
    QT_TRANSLATE_NOOP("Kestrune", "Закрыть программу"),
    // the device chooser and the countdown window
    QT_TRANSLATE_NOOP("Kestrune", "Обнаружено больше одного прибора на компьютере"),
    QT_TRANSLATE_NOOP("Kestrune", "Замечено  отключение видеоадаптеров"),
    QT_TRANSLATE_NOOP("Kestrune", "Задействован KS в процесс перезагрузки ПК"),
    // the message boxes
    QT_TRANSLATE_NOOP("Kestrune", "Информация"),
    QT_TRANSLATE_NOOP("Kestrune", "Программа уже запущена"),
    QT_TRANSLATE_NOOP("Kestrune", "Удалить статистику перезагрузок?"),
    QT_TRANSLATE_NOOP("Kestrune", "Закрыть программу и отключить автоперезагрущик?."),
    QT_TRANSLATE_NOOP("Kestrune", "Закрыть программу?"),
    // another instance, or the system service, feeds the watchdog
    QT_TRANSLATE_NOOP("Kestrune", "Режим ожидания: прибор обслуживает другой экземпляр программы"),
    QT_TRANSLATE_NOOP("Kestrune", "Служба Kestrune не отвечает: окно ждёт её возвращения"),
    QT_TRANSLATE_NOOP("Kestrune",
                      "Закрыть окно программы? Служба продолжит обслуживать прибор (остановить её: sudo kestruned quit)."),
    // the words in the pictures
    QT_TRANSLATE_NOOP("Kestrune", "Аппаратный сторожевой таймер USB"),
    QT_TRANSLATE_NOOP("Kestrune", "сайт производителя"),
    QT_TRANSLATE_NOOP("Kestrune", "Офис на карте"),
    QT_TRANSLATE_NOOP("Kestrune", "Почта"),
    QT_TRANSLATE_NOOP("Kestrune", "Номер 1"),
    QT_TRANSLATE_NOOP("Kestrune", "Номер 2"),
    QT_TRANSLATE_NOOP("Kestrune", "Логин"),
    // the months of the reset records
    QT_TRANSLATE_NOOP("Kestrune", "январь"),
    QT_TRANSLATE_NOOP("Kestrune", "февраль"),
    QT_TRANSLATE_NOOP("Kestrune", "март"),
    QT_TRANSLATE_NOOP("Kestrune", "апрель"),
    QT_TRANSLATE_NOOP("Kestrune", "май"),
    QT_TRANSLATE_NOOP("Kestrune", "июнь"),
    QT_TRANSLATE_NOOP("Kestrune", "июль"),
    QT_TRANSLATE_NOOP("Kestrune", "август"),
    QT_TRANSLATE_NOOP("Kestrune", "сентябрь"),
    QT_TRANSLATE_NOOP("Kestrune", "октябрь"),
    QT_TRANSLATE_NOOP("Kestrune", "ноябрь"),
    QT_TRANSLATE_NOOP("Kestrune", "декабрь"),
};

// The texts made of fixed words and values, each value a %1 to %9 (none next to
// another, so that each ends where the words after it begin). Where one form starts
// another, the longer comes first.
constexpr const char* kComposedTexts[] = {
    QT_TRANSLATE_NOOP("Kestrune", "Кеструн версия %1"),
    QT_TRANSLATE_NOOP("Kestrune", "Версия программы %1"),
    QT_TRANSLATE_NOOP("Kestrune", "%1г./%2/%3 дата /%4 ч.%5мин."),
    QT_TRANSLATE_NOOP("Kestrune", " Нет доступа %1"),
    QT_TRANSLATE_NOOP("Kestrune", "Найдено %1"),
    QT_TRANSLATE_NOOP("Kestrune", "Последняя запись %1  видеоадаптеры = %2"),
    QT_TRANSLATE_NOOP("Kestrune", "Последняя запись %1"),
    QT_TRANSLATE_NOOP("Kestrune", "Программная перезагрузка через %1"),
};

// A composed text's form: its words around the values, and the translation's form.
struct ComposedForm {
  QRegularExpression source;
  // The number of the value each capture holds, in the order of the captures.
  std::vector<int> values;
  QString translation;
};

// Set while the window speaks English; empty while it speaks the program's own language.
struct Translations {
  QHash<QString, QString> wholeTexts;
  std::vector<ComposedForm> composedForms;
};
std::unique_ptr<Translations> inUse;

ComposedForm FormOf(const QString& source, const QString& translation) {
  static const QRegularExpression value(QStringLiteral("%([1-9])"));
  ComposedForm form{{}, {}, translation};
  QString pattern;
  qsizetype wordsFrom = 0;
  for (auto match = value.globalMatch(source); match.hasNext();) {
    const QRegularExpressionMatch found = match.next();
    pattern += QRegularExpression::escape(source.mid(wordsFrom, found.capturedStart() - wordsFrom));
    pattern += QStringLiteral("(.*?)");
    form.values.push_back(found.captured(1).toInt());
    wordsFrom = found.capturedEnd();
  }
  pattern += QRegularExpression::escape(source.mid(wordsFrom));
  form.source.setPattern(QRegularExpression::anchoredPattern(pattern));
  return form;
}

// The translation's form with each %N replaced by its value, in one pass, so that a
// value that itself holds a % is left as it is.
QString Filled(const QString& translation, const std::vector<QString>& values) {
  QString filled;
  for (qsizetype i = 0; i < translation.size(); ++i) {
    const QChar c = translation[i];
    if (c == u'%' && i + 1 < translation.size() && translation[i + 1] >= u'1' && translation[i + 1] <= u'9') {
      const auto number = static_cast<std::size_t>(translation[i + 1].unicode() - u'0');
      if (number <= values.size()) {
        filled += values[number - 1];
        ++i;
        continue;
      }
    }
    filled += c;
  }
  return filled;
}

QString Translated(const Translations& translations, const QString& text) {
  if (const auto whole = translations.wholeTexts.constFind(text); whole != translations.wholeTexts.constEnd()) {
    return *whole;
  }
  for (const ComposedForm& form : translations.composedForms) {
    const QRegularExpressionMatch match = form.source.match(text);
    if (!match.hasMatch()) continue;
    std::vector<QString> values(static_cast<std::size_t>(*std::max_element(form.values.begin(), form.values.end())));
    for (std::size_t capture = 0; capture < form.values.size(); ++capture) {
      const QString value = match.captured(static_cast<int>(capture) + 1);
      values[static_cast<std::size_t>(form.values[capture]) - 1] = translations.wholeTexts.value(value, value);
    }
    return Filled(form.translation, values);
  }
  return text;
}

}  // namespace

Language UsersLanguage(const QStringList& uiLanguages) {
  for (const QString& name : uiLanguages) {
    switch (QLocale(name).language()) {
      case QLocale::English:
        return Language::English;
      case QLocale::Russian:
      case QLocale::C:
        return Language::Russian;
      default:
        break;
    }
  }
  return Language::Russian;
}

void UseLanguage(Language language) {
  inUse.reset();
  if (language == Language::Russian) return;
  LoadTranslationResources();
  QTranslator translator;
  // Built into the program, so a translation that fails to load is a broken build: the
  // window then stays in the program's own language.
  if (!translator.load(QString::fromLatin1(kEnglishTranslation))) {
    qWarning("the English translation cannot be loaded: the window stays in Russian");
    return;
  }
  // A text the file leaves untranslated stays in the program's words.
  const auto translation = [&translator](const char* text) {
    const QString translated = translator.translate(kContext, text);
    return translated.isEmpty() ? QString::fromUtf8(text) : translated;
  };
  auto translations = std::make_unique<Translations>();
  for (const char* text : kWholeTexts) translations->wholeTexts.insert(QString::fromUtf8(text), translation(text));
  for (const char* text : kComposedTexts) {
    translations->composedForms.push_back(FormOf(QString::fromUtf8(text), translation(text)));
  }
  inUse = std::move(translations);
}

void UseUsersLanguage() { UseLanguage(UsersLanguage(QLocale().uiLanguages())); }

QString Shown(const std::string& text) {
  const QString source = QString::fromStdString(text);
  // Every text of the window in its own language has a letter beyond ASCII: the
  // report log's lines, the hosts and the devices' names go through as they are.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (inUse == nullptr || ascii) return source;
  return Translated(*inUse, source);
}

std::string ShownLanguage::AsShown(const std::string& text) const { return Shown(text).toStdString(); }

}  // namespace gui
