<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ru_RU">
<context>
    <name>Kestrune</name>
    <message>
        <source>Кеструн</source>
        <translation>Kestrune</translation>
    </message>
    <message>
        <source>Список перезапусков</source>
        <translation>List of resets</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Список приборов</source>
        <translation>List of devices</translation>
    </message>
    <message>
        <source>Проверка связи</source>
        <translation>Connection check</translation>
    </message>
    <message>
        <source>Видеоадаптеры</source>
        <translation>Display adapters</translation>
    </message>
    <message>
        <source>Информация по обновлениям программы</source>
        <translation>Program updates</translation>
    </message>
    <message>
        <source>Информация по настройке</source>
        <translation>Setup help</translation>
    </message>
    <message>
        <source>Первый запуск</source>
        <translation>First start</translation>
    </message>
    <message>
        <source>Пояснения названийд установок</source>
        <translation>What the settings mean</translation>
    </message>
    <message>
        <source>Возможности</source>
        <translation>Features</translation>
    </message>
    <message>
        <source>Статистика сбросов</source>
        <translation>Reset statistics</translation>
    </message>
    <message>
        <source>Сохранить в файл</source>
        <translation>Save to file</translation>
    </message>
    <message>
        <source>Удалить статистику</source>
        <translation>Delete statistics</translation>
    </message>
    <message>
        <source>Время для обратного отсчёта перед перезагрузкой</source>
        <translation>Countdown before the reboot</translation>
    </message>
    <message>
        <source>1 мин перед перезагрузкой</source>
        <translation>1 min before the reboot</translation>
    </message>
    <message>
        <source>2 мин перед перезагрузкой</source>
        <translation>2 min before the reboot</translation>
    </message>
    <message>
        <source>3 мин перед перезагрузкой</source>
        <translation>3 min before the reboot</translation>
    </message>
    <message>
        <source>4 мин перед перезагрузкой</source>
        <translation>4 min before the reboot</translation>
    </message>
    <message>
        <source>5 мин перед перезагрузкой</source>
        <translation>5 min before the reboot</translation>
    </message>
    <message>
        <source>6 мин перед перезагрузкой</source>
        <translation>6 min before the reboot</translation>
    </message>
    <message>
        <source>7 мин перед перезагрузкой</source>
        <translation>7 min before the reboot</translation>
    </message>
    <message>
        <source>8 мин перед перезагрузкой</source>
        <translation>8 min before the reboot</translation>
    </message>
    <message>
        <source>9 мин перед перезагрузкой</source>
        <translation>9 min before the reboot</translation>
    </message>
    <message>
        <source>10 мин перед перезагрузкой</source>
        <translation>10 min before the reboot</translation>
    </message>
    <message>
        <source>Установлен звуковой сигнал </source>
        <translation>Sound signal on</translation>
    </message>
    <message>
        <source>Режим работы Kestrune</source>
        <translation>Kestrune&apos;s operating mode</translation>
    </message>
    <message>
        <source>Режим работы &quot;Агрессивный&quot;</source>
        <translation>Mode &quot;Aggressive&quot;</translation>
    </message>
    <message>
        <source>Режим работы &quot;Деликатный&quot;</source>
        <translation>Mode &quot;Delicate&quot;</translation>
    </message>
    <message>
        <source>Выключен</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>Видеоадптеры</source>
        <translation>Display adapters</translation>
    </message>
    <message>
        <source>Текущее количество карт</source>
        <translation>Current number of cards</translation>
    </message>
    <message>
        <source>Последняя запись по количествам </source>
        <translation>Last record of the counts</translation>
    </message>
    <message>
        <source>Сохранить количество карт </source>
        <translation>Save the number of cards</translation>
    </message>
    <message>
        <source>Действия при отключении видеоадаптера</source>
        <translation>When a display adapter drops out</translation>
    </message>
    <message>
        <source>Задействовать KS в процесс перезагрузки ПК</source>
        <translation>Use KS to reboot the PC</translation>
    </message>
    <message>
        <source>Произвести перезагрузку ПК программно</source>
        <translation>Reboot the PC by software</translation>
    </message>
    <message>
        <source>2 минуты</source>
        <translation>2 minutes</translation>
    </message>
    <message>
        <source>3минуты</source>
        <translation>3 minutes</translation>
    </message>
    <message>
        <source>4 минуты</source>
        <translation>4 minutes</translation>
    </message>
    <message>
        <source>5 минуты</source>
        <translation>5 minutes</translation>
    </message>
    <message>
        <source>6 минуты</source>
        <translation>6 minutes</translation>
    </message>
    <message>
        <source>7 минуты</source>
        <translation>7 minutes</translation>
    </message>
    <message>
        <source>8 минуты</source>
        <translation>8 minutes</translation>
    </message>
    <message>
        <source>9 минуты</source>
        <translation>9 minutes</translation>
    </message>
    <message>
        <source>10 минуты</source>
        <translation>10 minutes</translation>
    </message>
    <message>
        <source>отсутствует</source>
        <translation>none</translation>
    </message>
    <message>
        <source>Запуск при старте  Windows</source>
        <translation>Start at login</translation>
    </message>
    <message>
        <source>Прятать  при старте  Windows</source>
        <translation>Hide at login</translation>
    </message>
    <message>
        <source>Следить за изменением количества видеоадаптеров</source>
        <translation>Watch the number of display adapters</translation>
    </message>
    <message>
        <source>Определять количество видеоадаптеров при загрузки ПК</source>
        <translation>Count the display adapters when the PC starts</translation>
    </message>
    <message>
        <source>Посылать сообщение KS о корректном отключении при перезагрузке ПК</source>
        <translation>Tell KS of a proper shutdown when the PC reboots</translation>
    </message>
    <message>
        <source>Удерживать компьютер включённым до синхронизации с программой</source>
        <translation>Keep the PC on until it is in sync with the program</translation>
    </message>
    <message>
        <source>Скопировать в буфер</source>
        <translation>Copy to clipboard</translation>
    </message>
    <message>
        <source>Показать/Скрыть</source>
        <translation>Show/Hide</translation>
    </message>
    <message>
        <source>Закрыть программу</source>
        <translation>Close the program</translation>
    </message>
    <message>
        <source>Обнаружено больше одного прибора на компьютере</source>
        <translation>More than one device found on this computer</translation>
    </message>
    <message>
        <source>Замечено  отключение видеоадаптеров</source>
        <translation>Display adapters dropped out</translation>
    </message>
    <message>
        <source>Задействован KS в процесс перезагрузки ПК</source>
        <translation>KS takes part in rebooting the PC</translation>
    </message>
    <message>
        <source>Информация</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Программа уже запущена</source>
        <translation>The program is already running</translation>
    </message>
    <message>
        <source>Удалить статистику перезагрузок?</source>
        <translation>Delete the reset statistics?</translation>
    </message>
    <message>
        <source>Закрыть программу и отключить автоперезагрущик?.</source>
        <translation>Close the program and disable the watchdog?</translation>
    </message>
    <message>
        <source>Закрыть программу?</source>
        <translation>Close the program?</translation>
    </message>
    <message>
        <source>январь</source>
        <translation>January</translation>
    </message>
    <message>
        <source>февраль</source>
        <translation>February</translation>
    </message>
    <message>
        <source>март</source>
        <translation>March</translation>
    </message>
    <message>
        <source>апрель</source>
        <translation>April</translation>
    </message>
    <message>
        <source>май</source>
        <translation>May</translation>
    </message>
    <message>
        <source>июнь</source>
        <translation>June</translation>
    </message>
    <message>
        <source>июль</source>
        <translation>July</translation>
    </message>
    <message>
        <source>август</source>
        <translation>August</translation>
    </message>
    <message>
        <source>сентябрь</source>
        <translation>September</translation>
    </message>
    <message>
        <source>октябрь</source>
        <translation>October</translation>
    </message>
    <message>
        <source>ноябрь</source>
        <translation>November</translation>
    </message>
    <message>
        <source>декабрь</source>
        <translation>December</translation>
    </message>
    <message>
        <source>Кеструн версия %1</source>
        <translation>Kestrune version %1</translation>
    </message>
    <message>
        <source>Версия программы %1</source>
        <translation>Program version %1</translation>
    </message>
    <message>
        <source>%1г./%2/%3 дата /%4 ч.%5мин.</source>
        <translation>%3 %2 %1, %4 h %5 min</translation>
    </message>
    <message>
        <source> Нет доступа %1</source>
        <translation> No access %1</translation>
    </message>
    <message>
        <source>Найдено %1</source>
        <translation>Found %1</translation>
    </message>
    <message>
        <source>Последняя запись %1  видеоадаптеры = %2</source>
        <translation>Last record %1  display adapters = %2</translation>
    </message>
    <message>
        <source>Последняя запись %1</source>
        <translation>Last record %1</translation>
    </message>
    <message>
        <source>Программная перезагрузка через %1</source>
        <translation>Software reboot in %1</translation>
    </message>
    <message>
        <source>Аппаратный сторожевой таймер USB</source>
        <translation>USB hardware watchdog</translation>
    </message>
    <message>
        <source>сайт производителя</source>
        <translation>maker&apos;s website</translation>
    </message>
    <message>
        <source>Офис на карте</source>
        <translation>Office on the map</translation>
    </message>
    <message>
        <source>Почта</source>
        <translation>Mail</translation>
    </message>
    <message>
        <source>Номер 1</source>
        <translation>Number 1</translation>
    </message>
    <message>
        <source>Номер 2</source>
        <translation>Number 2</translation>
    </message>
    <message>
        <source>Логин</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>Режим ожидания: прибор обслуживает другой экземпляр программы</source>
        <translation>Standing by: another instance of the program feeds the watchdog</translation>
    </message>
    <message>
        <source>Служба Kestrune не отвечает: окно ждёт её возвращения</source>
        <translation>The Kestrune service does not answer: the window waits for it to come back</translation>
    </message>
    <message>
        <source>Закрыть окно программы? Служба продолжит обслуживать прибор (остановить её: sudo kestruned quit).</source>
        <translation>Close the program&apos;s window? The service goes on feeding the watchdog (to stop it: sudo kestruned quit).</translation>
    </message>
</context>
</TS>
