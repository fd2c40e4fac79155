#pragma once

#include <cstdint>

#include "status/AudioOutput.h"
#include "status/StatusWords.h"

// What the operator window looks like: its frame, cards, controls, colours and texts. The
// window draws from here and the layout tests compare against it.
namespace orv::ui {

struct Rgb {
    uint8_t r, g, b;
};
struct Box {
    int x, y, w, h;
};

inline constexpr const char* kWindowTitle = "Тавиола Плеер";

// The frame is 780 x 760 with a standard caption and border; the client area inside it is what
// the controls are placed in.
inline constexpr int kFrameWidth = 780;
inline constexpr int kFrameHeight = 760;
inline constexpr int kClientWidth = 764;
inline constexpr int kClientHeight = 721;

inline constexpr Rgb kBackground{247, 244, 238};
inline constexpr Rgb kCardFill{255, 255, 255};
inline constexpr Rgb kCardBorder{226, 221, 214};
inline constexpr Rgb kMainText{18, 18, 18};
inline constexpr Rgb kSecondaryText{105, 102, 98};
inline constexpr Rgb kAccent{114, 10, 234};
inline constexpr Rgb kAccentPressed{87, 0, 184};
inline constexpr Rgb kAccentText{255, 255, 255};
inline constexpr Rgb kAlarmText{200, 0, 0};  // a status panel line that needs the operator

inline constexpr int kCardCorner = 22;
inline constexpr Box kCards[] = {{24, 22, 720, 126}, {24, 168, 720, 178}, {24, 366, 720, 326}};
inline constexpr Box kArtworkBox{58, 40, 170, 70};
inline constexpr int kArtworkWidth = 680;
inline constexpr int kArtworkHeight = 280;
inline constexpr int kIconSize = 256;

// Character heights in pixels.
inline constexpr int kTextFontPx = 14;
inline constexpr int kTitleFontPx = 18;
inline constexpr int kSecondaryFontPx = 13;
inline constexpr int kButtonCorner = 18;
// The keyboard's focus on controls that draw no mark of their own.
inline constexpr int kFocusRingWidth = 2;
inline constexpr int kFocusRingGap = 4;

// Rectangles as left, top, right, bottom.
struct Rect {
    int left, top, right, bottom;
};
struct DrawnText {
    const char* text;
    Rect rect;
};
inline constexpr DrawnText kTitles[] = {{"Подключение точки", {52, 198, 420, 224}},
                                        {"Состояние плеера", {52, 386, 420, 412}}};
inline constexpr DrawnText kTagline{"ДЛЯ БИЗНЕСА", {58, 119, 228, 137}};
inline constexpr DrawnText kDescription{
    "Локальный плеер магазина получает расписание с сервера и продолжает работать в резервном режиме при сбое связи.",
    {302, 70, 706, 112}};
inline constexpr Rect kVersionRect{302, 116, 706, 136};
inline constexpr const char* kVersionPrefix = "Версия ";

// The controls, in creation order.
inline constexpr Box kPointIdLabelBox{52, 225, 140, 20};
inline constexpr Box kPointIdEditBox{52, 248, 250, 34};
inline constexpr Box kPasswordLabelBox{322, 225, 140, 20};
inline constexpr Box kPasswordEditBox{322, 248, 220, 34};
inline constexpr Box kConnectButtonBox{576, 226, 154, 60};
inline constexpr Box kAutostartBox{52, 300, 280, 26};
inline constexpr Box kHintBox{322, 300, 410, 44};
inline constexpr Box kStatusPanelBox{52, 418, 680, 220};
inline constexpr Box kStopButtonBox{438, 652, 294, 32};

namespace text {
inline constexpr const char* kPointIdLabel = "ID локации";
inline constexpr const char* kPasswordLabel = "Пароль";
inline constexpr const char* kConnect = "Подключить";
inline constexpr const char* kSaveAndRestart = "Сохранить и перезапустить";
inline constexpr const char* kAutostart = "Запускать при входе в систему";
inline constexpr const char* kInitialHint = "Введите ID и пароль, выданные на сервере";
inline constexpr const char* kStop = "Остановить проигрывание и закрыть";
inline constexpr const char* kTrayOpen = "Открыть";
inline constexpr const char* kTrayExit = "Выход";

inline constexpr const char* kConfirmTitle = "Вы уверены?";
inline constexpr const char* kConfirmQuestion = "Остановить проигрывание и закрыть окно?";
inline constexpr const char* kConfirmDetails =
    "Службы останутся запущены. Музыка остановится до следующего запуска интерфейса.";
inline constexpr const char* kYes = "Да";
inline constexpr const char* kNo = "Нет";

inline constexpr const char* kAutostartOn =
    "Автозапуск интерфейса включен. После входа в систему окно поднимет службу.";
inline constexpr const char* kAutostartOff =
    "Автозапуск интерфейса выключен. Текущая трансляция продолжится до остановки.";
inline constexpr const char* kAutostartFailed = "Не удалось изменить автозапуск интерфейса.";
inline constexpr const char* kReconnecting = "Подключаюсь по сохраненным данным...";
inline constexpr const char* kCheckingAccess = "Проверяю доступ к серверу...";
inline constexpr const char* kConnectNotStarted = "Не удалось запустить проверку подключения.";

// Hints of the connect and of the health check.
inline constexpr const char* kBadPointId = "ID локации должен состоять из 9 цифр";
inline constexpr const char* kBadPassword = "Пароль должен состоять из 7 цифр";
inline constexpr const char* kIncompleteReply = "Сервер ответил неполной конфигурацией";
inline constexpr const char* kPlaybackForbidden = "Обратитесь к вашему менеджеру Тавиола. Воспроизведение невозможно";
inline constexpr const char* kWrongCredentials = "Неверный ID или пароль";
inline constexpr const char* kInstallingService = "Устанавливаю и запускаю службу...";
inline constexpr const char* kServiceStarted = "Служба запущена. Трансляция продолжится.";
inline constexpr const char* kServerErrorStarting = "Сервер временно недоступен. Запускаю локальное воспроизведение.";
inline constexpr const char* kServerErrorStarted = "Сервер временно недоступен. Локальное воспроизведение запущено.";
inline constexpr const char* kServerDownStarting = "Сервер недоступен. Запускаю локальное воспроизведение.";
inline constexpr const char* kServerDownStarted = "Сервер недоступен. Локальное воспроизведение запущено.";
// Followed by the data folder.
inline constexpr const char* kSaveFailed = "Не удалось сохранить настройки точки. Проверьте права на папку ";
inline constexpr const char* kInstallFailed = "Не удалось установить службу. Нужны права администратора.";
inline constexpr const char* kInstalledNotStarted =
    "Служба установлена, но не запустилась. Проверьте права администратора.";
// Followed by the command that installs the services (kInstallCommand with the program's path).
inline constexpr const char* kNoElevation = "Службы не установлены, а pkexec не найден. Установите их командой: ";
// Follows kServiceStarted after installation added the user to the player's group.
// Followed by the point the machine keeps, then kSignInToChangePoint.
inline constexpr const char* kPointAlreadyConnected = "Точка не сменилась: на этом компьютере уже подключена точка ";
inline constexpr const char* kSignInToChangePoint =
    ". Вы добавлены в группу orvantis: выйдите из системы, войдите снова и подключитесь ещё раз, чтобы сменить точку.";
inline constexpr const char* kJoinedGroupSignInAgain =
    "Вы добавлены в группу orvantis: выйдите из системы и войдите снова, чтобы она начала действовать.";
inline constexpr const char* kInstallRefused = "Установка служб отменена: нужен пароль администратора.";
// Short enough that the command stays whole on the hint's second line.
inline constexpr const char* kServiceNotRunning = "Служба не запущена. Запустите службы командой: ";
inline constexpr const char* kInstallCommandTail = " --install-start 1";
inline constexpr const char* kRestarting = "Служба остановилась. Пытаюсь запустить снова...";
inline constexpr const char* kRestartFailed = "Служба остановилась. Не удалось запустить автоматически.";

// The status panel: contacts, then one line per figure.
inline constexpr const char* kManager = "Ваш менеджер: ";
inline constexpr const char* kPhone = "Телефон: ";
inline constexpr const char* kEmail = "Почта: ";
inline constexpr const char* kSupport = "Тавиола для бизнеса";
inline constexpr const char* kPoint = "Локация: ";
inline constexpr const char* kPlayer = "Плеер: ";
inline constexpr const char* kServer = "Сервер: ";
inline constexpr const char* kSongs = "Песен скачано: ";
inline constexpr const char* kPlayerData = "Данные плеера: ";
inline constexpr const char* kDiskFree = "Свободно на диске: ";
inline constexpr const char* kTomorrow = "Расписание на завтра: ";
inline constexpr const char* kTomorrowYes = "есть";
inline constexpr const char* kTomorrowNo = "нет";
inline constexpr const char* kServerAwaySince = "нет связи с ";
inline constexpr const char* kNowPlaying = "Сейчас играет: ";
inline constexpr const char* kAudioOutput = "Вывод звука: ";

// The audio output's words the panel shows; idle and any other word show no line.
struct AudioOutputText {
    const char* output;
    const char* shown;
};
inline constexpr AudioOutputText kAudioOutputWords[] = {
    {status::output::kOk, "работает"},
    {status::output::kNoDevice, "нет устройства"},
    {status::output::kSilent, "тишина"},
    {status::output::kMuted, "звук выключен в системе"},
    {status::output::kNoSink, "нет колонок"},
};

// The status words the panel translates; any other is shown as it stands.
struct StatusWordText {
    const char* word;
    const char* shown;
};
inline constexpr StatusWordText kStatusWords[] = {
    {status::kPlaying, "играет"},
    {status::kFallbackMusic, "аварийный режим: локальная музыка"},
    {status::kServiceRunning, "служба запущена"},
    {status::kServiceStopped, "служба остановлена"},
    {status::kServiceNotInstalled, "службы не установлены"},
    {status::kServiceMasked, "служба отключена администратором"},
    {status::kNoPlayerData, "нет данных от плеера"},
    {status::kStopped, "остановлен"},
    {status::kNotConfigured, "не настроен"},
    {"online", "подключен"},
    {status::kConnected, "подключен"},
    {status::kNotPlaying, "не играет"},
    {status::kNotConnected, "не подключен"},
};
}  // namespace text

}  // namespace orv::ui
