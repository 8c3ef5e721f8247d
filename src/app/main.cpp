// Process entry: builds the real components, hands them to the state and the shell, and
// runs the event loop. Behaviour lives in the libraries; this file only wires.
#include "app/app_delegate.h"
#include "app/app_state.h"
#include "app/calendar_wiring.h"
#include "app/audio_capture_adapter.h"
#include "app/audio_self_test.h"
#include "app/calendar_adapter.h"
#include "app/command_line.h"
#include "app/component_adapters.h"
#include "app/developer_options.h"
#include "app/llm_benchmark.h"
#include "app/search_benchmark.h"
#include "app/dictation_wiring.h"
#include "app/global_shortcuts.h"
#include "app/library_adapters.h"
#include "app/qt_app_windows.h"
#include "app/session_backings.h"
#include "app/single_instance.h"
#include "app/menubar_wiring.h"
#include "app/recording_detail_wiring.h"
#include "app/library_composition.h"
#include "app/library_dictations_wiring.h"
#include "app/upcoming_wiring.h"
#include "platform/clipboard.h"
#include "platform/haptics.h"
#include "app/onboarding_wiring.h"
#include "app/help_wiring.h"
#include "app/meeting_wiring.h"
#include "app/quit_request.h"
#include "app/tray_application.h"
#include "audio/audio_capture_manager.h"
#include "audio/system_audio_capture_manager.h"
#include "base/model_catalogue.h"
#include "calendar/calendar_service.h"
#include "base/app_log.h"
#include "base/notification_center.h"
#include "base/paths.h"
#include "base/settings_store.h"
#include "llm/custom_commands.h"
#include "llm/llm_engine.h"
#include "llm/model_downloader.h"
#include "llm/model_inventory.h"
#include "platform/clock.h"
#include "platform/global_shortcut.h"
#include "platform/app_activation.h"
#include "platform/frontmost_app.h"
#include "platform/linux/mpris_media_keys.h"
#include "platform/linux/portal_keys.h"
#include "platform/linux/portal_remote_desktop.h"
#include "platform/linux/pulse_microphone_activity.h"
#include "platform/linux/pulse_audio_input.h"
#include "platform/linux/vdir_calendar_store.h"
#include "platform/login_item.h"
#include "platform/machine_id.h"
#include "platform/permission_probes.h"
#include "platform/session_kind.h"
#include "platform/system_log.h"
#include "storage/dictation_history.h"
#include "storage/storage_crypto.h"
#include "telemetry/event_catalogue.h"
#include "storage/transcript_store.h"
#include "telemetry/analytics_client.h"
#include "telemetry/analytics_gateway.h"
#include "telemetry/telemetry_stats.h"
#include "telemetry/usage_stats.h"
#include "update/updater_manager.h"
#include "ui/kit/reduce_motion.h"
#include "app/notch_wiring.h"
#include "app/app_tones_wiring.h"
#include "app/calendar_connectors_wiring.h"
#include "app/library_adapters.h"
#include "app/settings_wiring.h"
#include "meetings/engine_adapters.h"
#include "platform/device_facts.h"
#include "audio/speech_model_store.h"
#include "app/sync_wiring.h"
#include "platform/linux/secret_service_store.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QSocketNotifier>
#include <QTextStream>
#include <QSystemTrayIcon>

#include <csignal>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};
// Set once the components exist; until then a signal quits at once.
std::function<void()> g_quitRequested;

void onTerminate(int) {
  const char c = 1;
  [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

// Developer settings, off unless a developer stores them.
const QString kLlmDebugLogSetting = QStringLiteral("quorvel_llm_debug_log");

class InventoryCatalog final : public qv::LanguageModelCatalog {
public:
  bool isModelDownloaded(const QString& modelId) const override { return qv::llm::LLMModelManager::isModelDownloaded(modelId); }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
  QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
  QCoreApplication::setApplicationVersion(QStringLiteral(QV_VERSION));

  // --help and --version need no display: they are answered before the GUI connects to one.
  QStringList rawArguments;
  for (int i = 0; i < argc; ++i) rawArguments.append(QString::fromLocal8Bit(argv[i]));
  if (const qv::CommandLineRequest request = qv::commandLineRequest(rawArguments);
      request != qv::CommandLineRequest::start) {
    QCoreApplication core(argc, argv);
    QTextStream out(stdout);
    out << (request == qv::CommandLineRequest::help
                ? qv::commandLineHelp(qv::describeSystemLogTarget(qv::systemLogTarget()))
                : qv::commandLineVersion());
    return 0;
  }

  // In a Wayland session the windows go through XWayland, where the notch can place
  // itself; keys and typing take the session's own backings (session_kind.h).
  const qv::SessionVariables session = qv::SessionVariables::fromEnvironment();
  if (const auto platform = qv::qpaPlatformOverride(session)) qputenv("QT_QPA_PLATFORM", *platform);

  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);  // closing windows never quits

  // The developer modes run instead of the application.
  if (const auto command = qv::parseDeveloperCommand(QApplication::arguments())) {
    QTextStream out(stdout);
    qv::DeveloperRunners runners;
    runners.searchBench = [](QTextStream& o) { qv::runSearchBenchmarkCommand(o); };
    runners.generalBenchmark = [](QTextStream& o) { qv::runGeneralBenchmarkCommand(o); };
    runners.cleanupBenchmark = [](QTextStream& o, std::optional<QString> model) {
      qv::runLLMBenchmarkCommand(std::move(model), o);
    };
    return qv::runDeveloperCommand(*command, out, runners);
  }

  const qv::Paths paths = qv::Paths::current();
  const QString runtimeFolder = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")
                                    ? qEnvironmentVariable("XDG_RUNTIME_DIR")
                                    : QDir(paths.quorvelConfigFolder()).filePath(QStringLiteral("run"));
  qv::ensurePrivateDirectory(runtimeFolder);
  qv::SingleInstance instance(QDir(runtimeFolder).filePath(QStringLiteral("quorvel.sock")));
  if (instance.handOverToRunningInstance()) {
    qv::appLog(QStringLiteral("Quorvel: already running; asked it to reopen"));
    return 0;
  }
  instance.listen();

  // SIGTERM/SIGINT end the event loop cleanly instead of killing the process mid-write.
  if (::pipe(g_signalPipe) == 0) {
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
      char drained[16];
      [[maybe_unused]] auto n = ::read(g_signalPipe[0], drained, sizeof drained);
      if (g_quitRequested) g_quitRequested();
      else QApplication::quit();
    });
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);
  }

  qv::appLog(QStringLiteral("Quorvel: starting version %1 (%2 session)")
                 .arg(QApplication::applicationVersion(), qv::sessionKindName(qv::sessionKindOf(session))));

  qv::JsonSettingsStore settings(qv::JsonSettingsStore::defaultFilePath(paths));
  // Every view's motion follows the desktop's reduce-motion setting from here on, as it
  // changes; the app's own setting stands in where the desktop has none.
  qv::ui::ReduceMotionWatcher reduceMotion(qv::ui::ReduceMotion::instance(), &settings);
  qv::SystemClock clock;
  qv::LinuxPermissionProbes probes;
  qv::LinuxDesktopSettings desktopSettings;
  qv::XdgAutostartLoginItem loginItem(QDir(paths.config).filePath(QStringLiteral("autostart")),
                                      QApplication::applicationFilePath());
  const QString analyticsFolder = QDir(paths.applicationSupport).filePath(QStringLiteral("com.quorvel.app"));
  const qv::audio::SpeechModelStore::Config speechConfig = qv::audio::SpeechModelStore::defaultConfig(paths);
  qv::LinuxDeviceFacts deviceFacts;
  qv::telemetry::AnalyticsClient analyticsClient(clock, {analyticsFolder});
  qv::telemetry::TelemetryStats telemetryStats(settings, clock);
  qv::telemetry::AnalyticsGateway gateway(qv::telemetry::AnalyticsGateway::Dependencies{
      settings, clock, analyticsClient, deviceFacts, telemetryStats, QApplication::applicationVersion(),
      QStringLiteral(QV_VERSION),
      [speechConfig] {
        return QDir(speechConfig.modelsRoot).exists(qv::audio::SpeechModelStore::localFolderName(QStringLiteral("distil-large-v3")));
      },
      [](const QString& id) { return qv::llm::LLMModelManager::isModelDownloaded(id); }, {}});
  analyticsClient.setDeviceProfileSource([&gateway] { return gateway.deviceProfile(); });
  qv::TelemetryAnalyticsAdapter analytics(&analyticsClient, QApplication::applicationVersion(), &gateway);
  qv::telemetry::UsageStats usageStats(settings, clock, QDir(paths.quorvelSupportFolder()).filePath(QStringLiteral("usage_stats.json")));
  InventoryCatalog languageModels;
  qv::QtAppWindows windows;
  qv::LinuxMachineId machineId(QDir(paths.quorvelConfigFolder()).filePath(QStringLiteral("machine-id")));
  const qv::StorageCryptoContext crypto = qv::StorageCryptoContext::fromSettings(settings, machineId);

  // In a Wayland session the keys come through the desktop portal's shortcuts where it
  // has them; X11 still serves XWayland windows.
  std::unique_ptr<qv::GlobalKeyGrabber> x11KeyGrabber = qv::makeX11KeyGrabber();
  std::unique_ptr<qv::PortalGlobalShortcuts> portalShortcuts;
  std::unique_ptr<qv::PortalKeyGrabber> portalKeyGrabber;
  if (qv::backingsFor(qv::sessionKindOf(session)).keys.front() == qv::KeyBacking::portal) {
    portalShortcuts = std::make_unique<qv::PortalGlobalShortcuts>(QDBusConnection::sessionBus(), clock);
    qv::logPortalShortcutFailure(*portalShortcuts);
    portalKeyGrabber = std::make_unique<qv::PortalKeyGrabber>(*portalShortcuts, x11KeyGrabber.get());
  }
  // Typing into native Wayland windows: the RemoteDesktop portal, approved once and then
  // restored from its token; asked for at launch so that the first take finds it ready.
  const bool waylandSession = qv::sessionKindOf(session) == qv::SessionKind::wayland;
  std::unique_ptr<qv::PortalRemoteDesktop> remoteDesktop;
  if (waylandSession) {
    remoteDesktop = std::make_unique<qv::PortalRemoteDesktop>(
        QDBusConnection::sessionBus(), clock,
        settings.stringValue(qv::kRemoteDesktopRestoreTokenSetting).value_or(QString()));
    qv::wireRemoteDesktop(*remoteDesktop, settings);
    remoteDesktop->start();
  }
  qv::GlobalShortcuts shortcuts(settings, portalKeyGrabber ? static_cast<qv::GlobalKeyGrabber*>(portalKeyGrabber.get())
                                                           : x11KeyGrabber.get());

  // Every model comes from the model hub, or from a mirror of its paths named by the setting.
  const QUrl modelBase = qv::modelDownloadBase(settings);
  qv::llm::ModelDownloader downloader(clock, &analyticsClient,
                                      qv::llm::ModelDownloader::defaultConfig(paths, modelBase));
  qv::DownloaderEmbeddingFetcher embeddingFetcher(downloader);
  // Made, and on a first run seeded, only when the tone settings page asks for it: the
  // dictation's tone lookup reads the stored tones itself.
  qv::llm::SharedCustomCommands customCommands(settings);

  qv::PulseAudioInput audioInput;
  auto makeStore = [&]() -> std::shared_ptr<qv::TranscriptLibraryService> {
    return std::make_shared<qv::TranscriptStoreAdapter>(std::make_shared<qv::TranscriptStore>(clock, settings, crypto));
  };

  qv::AppEnvironment env(settings, clock, probes, desktopSettings, loginItem, analytics, languageModels, windows);
  env.transcriptStore = makeStore();
  auto meetingRecorder = std::make_shared<qv::meetings::ContinuousRecordingManager>(clock);
  env.continuousManager = std::make_shared<qv::ContinuousRecordingAdapter>(meetingRecorder);
  env.makeTranscriptStore = makeStore;
  auto history = std::make_shared<qv::DictationHistory>(settings, crypto, clock, paths.quorvelSupportFolder());
  env.dictationHistory = std::make_shared<qv::DictationHistoryAdapter>(history);
  env.shortcuts = &shortcuts;
  qv::ui::NotchOverlay notch;
  // The user's calendars (Evolution Data Server's, vdir folders of calendars.json, vdirsyncer
  // and khal, and .ics subscriptions), the meeting detectors the state starts, and the meeting recording that
  // links to them; the recording shortcut starts and stops through it.
  qv::X11FrontmostApp frontmostApps;
  qv::X11AppActivation appActivation;
  qv::PulseMicrophoneActivity microphoneActivity;
  qv::CalendarWiring calendar(qv::CalendarWiringDeps{qv::makeDesktopCalendarStore(paths, clock), settings,
                                                     clock, analyticsClient, frontmostApps, appActivation,
                                                     microphoneActivity});
  calendar.install(env);
  // The state is made later and destroyed before the wirings it uses; this follows it.
  QPointer<qv::AppState> liveState;
  auto calendarDetector = [&liveState]() -> qv::QVMeetingDetector* {
    auto* adapter = liveState ? dynamic_cast<qv::MeetingDetectorAdapter*>(liveState->meetingDetector()) : nullptr;
    return adapter ? &adapter->detector() : nullptr;
  };
  qv::MeetingWiring meetings(meetingRecorder,
                             qv::MeetingWiringDeps{&calendar.service(), calendarDetector, &notch, {}, {}});
  env.meetingRecording = meetings.control();
  qv::DictationWiring dictation(qv::DictationWiringDeps{clock, settings, analytics, history, &shortcuts.store(), {}, {},
                                                        &gateway, &usageStats, &notch, portalShortcuts.get(),
                                                        waylandSession, remoteDesktop.get()});
  env.setupDictationInput = [&dictation](qv::AppState& s) { dictation.install(s); };
  env.libraryLoaded = [&meetings](qv::AppState&) { meetings.recoverUnsavedSegments(); };
  env.configureOverlay = [&notch, &calendar, calendarDetector](qv::AppState& s) {
    qv::ui::NotchOverlayLinks links;
    QPointer<qv::AppState> weak(&s);
    links.readers.trackedEventTitle = [calendarDetector]() -> std::optional<QString> {
      const qv::QVMeetingDetector* detector = calendarDetector();
      if (!detector || !detector->trackedEvent) return std::nullopt;
      return detector->trackedEvent->title;
    };
    links.readers.calendarOf = qv::ui::eventCalendarLookup(calendar.service());
    links.actions.dismissMeeting = [weak] {
      if (weak) weak->dismissMeetingPrompt();
    };
    links.actions.acceptMeeting = [weak] {
      if (weak) qv::detach(weak->acceptMeetingPrompt());
    };
    notch.attach(s, std::move(links));
  };
  env.hideOverlay = [&notch] { notch.hide(); };
  env.makeMicrophoneCapture = [&]() -> std::shared_ptr<qv::MicrophoneCaptureService> {
    return std::make_shared<qv::AudioCaptureManagerAdapter>(std::make_shared<qv::AudioCaptureManager>(audioInput, clock));
  };
  env.makeLLMEngine = [&]() -> std::shared_ptr<qv::LanguageModelEngineService> {
    qv::llm::LLMEngine::Dependencies deps{clock, downloader, settings, &analyticsClient, qv::llm::runtimeModelFactory(), {}};
    if (settings.boolValue(kLlmDebugLogSetting, false)) deps.debugLogFolder = qv::llm::defaultDebugLogFolder();
    return std::make_shared<qv::LLMEngineAdapter>(std::make_unique<qv::llm::LLMEngine>(std::move(deps)));
  };
  env.runAudioSelfTest = [makeEngine = env.makeLLMEngine, &clock](qv::AppState& state) {
    qv::startGemma4AudioSelfTest(state, makeEngine, clock);
  };
  env.makeSpeechEngine = [&]() -> std::shared_ptr<qv::SpeechEngineService> {
    return std::make_shared<qv::SpeechEngineAdapter>(
        clock, qv::audio::SpeechModelStore::defaultConfig(paths, modelBase), &analyticsClient);
  };
  env.probeSystemAudioPermission = [] { qv::SystemAudioCaptureManager::probePermission(); };
  env.makeSystemAudioCapture = [&audioInput] { return std::make_shared<qv::SystemAudioCaptureManager>(audioInput); };
  qv::MprisMediaKeys mediaKeys;
  env.mediaKeys = &mediaKeys;
  env.bundleVersion = QApplication::applicationVersion();
  env.analyticsDataFolder = analyticsFolder;
  env.resetUsageStatistics = [&usageStats] { usageStats.reset(); };
  env.resetCustomCommands = [&customCommands] { customCommands.clearIfMade(); };
  // The library mirror: inert until a store and a passphrase are set; the key and the
  // WebDAV password are kept in the desktop's keyring.
  qv::SecretServiceStore secrets(QDBusConnection::sessionBus());
  QPointer<qv::AppState> syncState;
  qv::SyncWiring sync(qv::SyncWiringDeps{
      clock, settings, secrets, history,
      [&syncState]() -> std::shared_ptr<qv::TranscriptLibraryService> {
        return syncState ? syncState->transcriptStore() : nullptr;
      },
      {QDir(paths.quorvelSupportFolder()).filePath(QStringLiteral("Audio"))}});
  env.cloudKitLibrarySyncService = sync.service();
  env.librarySyncControl = &sync.control();
  sync.start();


  std::unique_ptr<qv::AppState> state;
  auto appState = [&]() -> qv::AppState& {
    if (!state) {
      // Moved, not copied: the state alone holds the first transcript store, so that the
      // store is released when onboarding replaces it.
      state = std::make_unique<qv::AppState>(std::move(env));
      liveState = state.get();
      syncState = state.get();
      meetings.attach(*state);
      // The index file is read off the main thread; search joins the state when ready. It
      // holds the transcripts' words, so it is sealed with the library's key.
      qv::detach([](QPointer<qv::AppState> s, qv::Clock& c, qv::search::EmbeddingModelFetcher& f,
                    qv::StorageCryptoContext key) -> QCoro::Task<void> {
        auto create = qv::search::TranscriptSearchManager::create(c, {}, {}, &f, std::move(key));
        std::unique_ptr<qv::search::TranscriptSearchManager> manager = co_await create;
        if (s) s->setSearchManager(std::make_shared<qv::TranscriptSearchAdapter>(std::move(manager)));
      }(QPointer<qv::AppState>(state.get()), clock, embeddingFetcher, crypto));
    }
    return *state;
  };

  // The settings page, for the library window to host (its LibraryPages::settings).
  std::function<QWidget*(QWidget*)> settingsPage = [&](QWidget* parent) -> QWidget* {
    qv::AppState& s = appState();
    qv::SettingsWiringDeps deps{s, loginItem, analytics, [&gateway] { return gateway.isEnabled(); },
                                [&gateway](bool on) { gateway.setEnabled(on); }, &shortcuts,
                                QApplication::applicationVersion(), {}, {}};
    QPointer<qv::AppState> weak(&s);
    qv::CalendarConnectorsDeps calendarDeps{&calendar.service(), settings, clock, calendarDetector, {}, {}, {}, {},
                                            {}, {}, {}};
    calendarDeps.library = [weak]() -> std::shared_ptr<qv::meetings::MeetingLibrary> {
      auto* adapter = weak ? dynamic_cast<qv::TranscriptStoreAdapter*>(weak->transcriptStore().get()) : nullptr;
      if (!adapter) return nullptr;
      return qv::meetings::libraryOf(std::shared_ptr<qv::TranscriptStore>(weak->transcriptStore(), &adapter->store()));
    };
    calendarDeps.makeStore = [&paths, &clock]() -> std::shared_ptr<qv::CalendarStore> {
      return qv::makeDesktopCalendarStore(paths, clock);
    };
    calendarDeps.openOnlineAccounts = [] { return qv::openDesktopOnlineAccounts(); };
    calendarDeps.notice = [&windows](const QString& title, const QString& text) { windows.showNotice(title, text); };
    calendarDeps.accountsFile = qv::VdirCalendarStore::defaultAccountsFile(paths.quorvelConfigFolder());
    calendarDeps.chooseFolder = [] { return qv::askForCalendarFolder(); };
    calendarDeps.askFeedUrl = [] { return qv::askForCalendarFeedUrl(); };
    deps.makeCalendarConnectors = [calendarDeps](QWidget* p) { return qv::makeCalendarConnectors(calendarDeps, p); };
    deps.makeAppTones = [&customCommands](QWidget* p) { return qv::makeAppTones(customCommands, {}, p); };
    deps.librarySync = &sync.control();
    return qv::makeSettingsPage(deps, parent);
  };

  // A meeting recording is stopped and its segments stored before the event loop ends.
  qv::QuitRequest quit([&meetings] { return meetings.finishForQuit(); }, [] { QApplication::quit(); });
  g_quitRequested = [&quit] { quit.request(); };

  // The setup window's pages, fed from the state; the level meter records the default source.
  qv::OnboardingWiringDeps onboardingDeps{clock, settings, analytics, appState};
  onboardingDeps.windows = &windows;
  onboardingDeps.audioInput = &audioInput;
  onboardingDeps.desktopSettings = &desktopSettings;
  onboardingDeps.lifecycleProperties = [&gateway] { return gateway.lifecycleProperties().toVariantMap(); };
  onboardingDeps.permissionsScreenEntered = [&gateway](const QString& mic) {
    qv::telemetry::trackPermissionsScreenEntered(gateway, mic);
  };
  onboardingDeps.permissionsScreenExited = [&gateway](double seconds, const QString& mic, const QString& acc) {
    qv::telemetry::trackPermissionsScreenExited(gateway, seconds, mic, acc);
  };
  onboardingDeps.setCalendarAutoLink = [&calendar](bool on) { calendar.service().setAutoLinkEnabled(on); };
  onboardingDeps.setMeetingPromptsEnabled = [calendarDetector](bool on) {
    if (qv::QVMeetingDetector* detector = calendarDetector()) detector->setCalendarPromptsEnabled(on);
  };
  onboardingDeps.calendarAccess = [&calendar] {
    using A = qv::QVCalendarService::AccessState;
    using C = qv::ui::onboarding::CalendarAccess;
    switch (calendar.service().access()) {
      case A::authorized: return C::authorized;
      case A::writeOnly: return C::writeOnly;
      case A::denied: return C::denied;
      case A::restricted: return C::restricted;
      case A::notDetermined: break;
    }
    return C::notDetermined;
  };
  onboardingDeps.probeSystemAudioPermission = [] { qv::SystemAudioCaptureManager::probePermission(); };
  onboardingDeps.hardwareIdentifier = [&machineId] { return qv::hardwareIdentifier(machineId); };
  qv::OnboardingWiring onboarding(std::move(onboardingDeps));
  qv::ShellEnvironment shell{settings, analytics, clock, windows, appState,
                             QApplication::applicationVersion(), QStringLiteral(QV_VERSION)};
  shell.makeSetupWindow = [&onboarding](Qt::WindowType type, std::function<void()> finish) -> QWidget* {
    return onboarding.makeWindow(type, std::move(finish));
  };
  qv::AppDelegate delegate(std::move(shell));
  qv::MenuBarWiring menuBar(clock, &analyticsClient, appState, [&delegate] { delegate.showOnboarding(); },
                            [&quit] { quit.request(); });
  menuBar.setDesktopSettings(&desktopSettings);
  // The updater exists from the start of every run; it only reads the signed feed and
  // says when a newer version is out.
  qv::update::UpdaterManager updater(clock, settings,
                                     {qv::update::builtInPublicKey(), QApplication::applicationVersion()});
  menuBar.setUpdater(&updater);
  // The library window's help and statistics pages come from help.pages().
  qv::HelpWiring help(qv::HelpWiringDeps{clock, settings, &gateway, appState,
                                         [](const QString& id) { return qv::llm::LLMModelManager::isModelDownloaded(id); },
                                         QApplication::applicationVersion(), &usageStats, {}});
  help.attachUpdater(updater);
  menuBar.setMeetingLinkActions(meetings.linkActions());
  // The detail pane of a recording: the library window's recording page.
  qv::RecordingDetailDeps recordingDetailDeps(clock, appState);
  recordingDetailDeps.analytics = &analyticsClient;
  recordingDetailDeps.meetingLinks = meetings.sessionLinks();
  qv::RecordingDetailWiring recordingDetail(std::move(recordingDetailDeps));
  // The library window: its pages from each area, its card lists, deletion and tour.
  qv::QtClipboard libraryClipboard;
  qv::NoHaptics haptics;
  std::unique_ptr<qv::LibraryDictationsWiring> libraryDictations;
  qv::LibraryComposition library(
      appState,
      [&]() -> qv::LibraryDictationsWiring& {
        if (!libraryDictations)
          libraryDictations = std::make_unique<qv::LibraryDictationsWiring>(
              appState(), qv::LibraryDictationsDeps{libraryClipboard, haptics, &frontmostApps});
        return *libraryDictations;
      },
      &recordingDetail);
  qv::ui::library::LibraryPages libraryPages = help.pages();
  libraryPages.settings = settingsPage;
  libraryPages.recordingDetail = recordingDetail.pageFactory();
  libraryPages.upcoming = [&](QWidget* parent) -> QWidget* {
    qv::UpcomingWiringDeps deps{clock, calendar.service(), appState(), [calendarDetector](const qv::CalendarEvent& e) {
                                  const qv::QVMeetingDetector* detector = calendarDetector();
                                  return detector && detector->isTracking(e);
                                }};
    return qv::upcomingPageFactory(std::move(deps))(parent);
  };
  delegate.setLibraryPages(std::move(libraryPages));
  delegate.setLibraryLayers(library.layers());
  delegate.setLibraryWindowCreated([&library](qv::ui::library::TranscriptLibraryWindow* w) { library.attach(w); });
  // Without a tray the menu-bar window is reached by launching the app again.
  QObject::connect(&instance, &qv::SingleInstance::reopenRequested, &delegate, [&delegate, &menuBar] {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
      menuBar.openAsWindow();
      return;
    }
    delegate.applicationShouldHandleReopen(qv::AppDelegate::hasVisibleWindows());
  });

  qv::TrayApplication tray;
  QObject::connect(&tray, &qv::TrayApplication::quitRequested, &app, [&quit] { quit.request(); });
  QObject::connect(&tray, &qv::TrayApplication::openLibraryRequested, &app,
                   [] { qv::NotificationCenter::shared().post(qv::notifications::kOpenLibrary); });
  QObject::connect(&tray, &qv::TrayApplication::openSetupRequested, &delegate, [&delegate] { delegate.showOnboarding(); });
  QObject::connect(&tray, &qv::TrayApplication::menuBarRequested, &menuBar, &qv::MenuBarWiring::trayClicked);
  tray.show();

  updater.start();
  delegate.applicationDidFinishLaunching();
  const int rc = QApplication::exec();
  g_quitRequested = nullptr;
  qv::appLog(QStringLiteral("Quorvel: quit"));
  return rc;
}
