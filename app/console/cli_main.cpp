// wayfarer-cli: the check sequence and the one-click setup without a window,
// for support staff, scripted deployments and end-to-end tests.
//
//   wayfarer-cli [/update] [/check | /fix] [/json] [/no] [/config-file PATH]
//   wayfarer-cli /validate DOCUMENT [SIGNATURE]
//
//   /check  run the whole check sequence (the default)
//   /fix    run the sequence, then the one-click setup: fix(0), install(0)
//   /update only as the first argument: finish a self-update, then run as
//           the other options say: wait (at most 30 s) until the previous
//           executable, moved aside to this one's path plus ".old", has
//           ended, and delete it. The checker starts itself so, with the
//           options it was run with, after it has put a newer executable in
//           place; it updates itself only from the document's appinfo whose
//           program is "wayfarer-cli.exe".
//   /json   one JSON object per line instead of the page's words
//   /no     prompts take their second choice instead of their first
//   /config-file PATH
//           test builds only: load this document instead of the built-in
//           one. A release build has no such option: elevated, it would make
//           a document of the caller's choice as trusted as the built-in one.
//   /validate DOCUMENT [SIGNATURE]
//           for the bank, before it publishes a document: whether this build
//           would take it (its signature, SIGNATURE or else DOCUMENT.p7s,
//           against the build's pins; its serial and expiry), and everything
//           it would make the program do, each allowed or refused. Changes
//           nothing. Exit code 0 when it would be taken and everything is
//           allowed, 16 when something would be refused, 17 when it would
//           not be acted on, 18 both, 19 when it is no readable document,
//           20 for a usage error of its own.
//
// Exit code: the verdict bits (0 all in order, 1 an environment check
// failed, 2 a component needs attention, 3 both), plus 8 when the bank's
// document names a newer version of the assistant (the window program) than
// this one; 4 when no verdict could be reached (no configuration document,
// or an update was swapped in and the new executable started, which runs the
// checks); 5 for a usage error.
#include <windows.h>

#include <cstdio>
#include <string>

#include "app/console/cli_host.h"
#include "app/console/document_review.h"
#include "app/controller.h"
#include "app/host/windows_checks.h"
#include "app/update/old_executable.h"
#include "app/update/update_windows.h"
#include "common/module_path.h"
#include "common/system_folders.h"
#include "common/text.h"
#include "components/detection.h"
#include "components/detection_windows.h"
#include "common/whole_file.h"
#include "config/document_policy.h"
#include "config/document_stamp.h"
#include "config/retrieval_windows.h"
#include "config/windows_environment.h"

namespace {

constexpr int kNoVerdict = 4;
constexpr int kUsage = 5;
constexpr int kNewerAssistant = 8;
// No document of the bank's comes near this.
constexpr uint64_t kMaxDocumentBytes = uint64_t{16} * 1024 * 1024;

struct Arguments {
    bool validate = false;
    std::wstring document;
    std::wstring signature;
    bool fix = false;
    bool json = false;
    bool answerNo = false;
    bool update = false;
    std::wstring configFile;
    bool valid = true;
};

// "/update" counts as the first argument only, as for the window program;
// anywhere else it is a usage error rather than a silent change of mode.
Arguments ParseArguments(int argc, wchar_t** argv) {
    Arguments args;
    if (argc > 1 && std::wstring(argv[1]) == L"/validate") {
        args.validate = true;
        args.valid = argc == 3 || argc == 4;
        if (args.valid) {
            args.document = argv[2];
            args.signature = argc == 4 ? std::wstring(argv[3]) : args.document + L".p7s";
        }
        return args;
    }
    int first = 1;
    if (argc > 1 && std::wstring(argv[1]) == L"/update") {
        args.update = true;
        first = 2;
    }
    for (int i = first; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"/check") {
            args.fix = false;
        } else if (arg == L"/fix") {
            args.fix = true;
        } else if (arg == L"/json") {
            args.json = true;
        } else if (arg == L"/no") {
            args.answerNo = true;
#ifdef WAYFARER_TEST_CONFIG_FILE
        } else if (arg == L"/config-file" && i + 1 < argc) {
            args.configFile = argv[++i];
#endif
        } else {
            args.valid = false;
        }
    }
    return args;
}

// The options a restarted checker runs with: this run's, without /update.
std::wstring RestartArguments(const Arguments& args) {
    std::wstring line = args.fix ? L"/fix" : L"/check";
    if (args.json) {
        line += L" /json";
    }
    if (args.answerNo) {
        line += L" /no";
    }
#ifdef WAYFARER_TEST_CONFIG_FILE
    if (!args.configFile.empty()) {
        // A Windows path holds no double quote.
        line += L" /config-file \"" + args.configFile + L"\"";
    }
#endif
    return line;
}

// The document names a newer assistant than this checker (the two are built
// and numbered together). Only a document from the bank's server says so:
// the built-in one and the local copy name what was current once.
std::string NewerAssistant(const wayfarer::WayfarerController& controller) {
    const wayfarer::AppInfo& app = controller.Document().app;
    if (!controller.configFromServer() || app.version.empty()) {
        return {};
    }
    VS_FIXEDFILEINFO own{};
    const std::wstring self = wayfarer::OwnExecutablePath();
    if (self.empty() || !wayfarer::ReadFileVersion(self, own)) {
        return {};
    }
    return wayfarer::FileVersionMeets(app.version, own.dwFileVersionMS, own.dwFileVersionLS) ? std::string()
                                                                                               : app.version;
}

// What /validate parses with: paths expanded as the checks would, but no
// download folder made; downloads are named by where they would go.
class ReviewEnvironment final : public wayfarer::DocumentEnvironment {
public:
    std::string TempDirectory() override { return "<download folder>\\"; }
    bool EnsureDirectory(const std::string&) override { return true; }
    std::string ExpandEnvironment(const std::string& text) override { return system_.ExpandEnvironment(text); }
    uint32_t OsMajorVersion() override { return system_.OsMajorVersion(); }

private:
    wayfarer::WindowsEnvironment system_;
};

// /validate: reads the two files, judges the document as this build would,
// and prints the review.
int Validate(const std::wstring& document, const std::wstring& signatureFile) {
    wayfarer::DocumentReview review;
    std::string text;
    review.readable =
        wayfarer::ReadWholeFile(document, FILE_SHARE_READ, text, kMaxDocumentBytes) && !text.empty();
    std::string signature;
    review.signatureGiven = wayfarer::ReadWholeFile(signatureFile, FILE_SHARE_READ, signature, kMaxDocumentBytes);
    ReviewEnvironment environment;
    wayfarer::CheckItems parsed(environment);
    if (review.readable) {
        review.signature = wayfarer::DocumentSignatureOutcome(text, signature);
        review.parsed = parsed.LoadFromText(text);
    }
    if (review.parsed) {
        review.serial = parsed.serial;
        review.expires = parsed.expires;
        review.freshness = wayfarer::JudgeFreshness(parsed.serial, parsed.expires, 0, wayfarer::NowSeconds());
        review.actions = wayfarer::ReviewDocument(parsed, wayfarer::DeploymentPolicy());
    }
    for (const std::string& line : wayfarer::DescribeReview(review)) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
    return wayfarer::ReviewExitCode(review);
}

// The previous instance started us after moving its executable aside; its
// file can be deleted once it has ended.
void FinishUpdate() {
    switch (wayfarer::RemoveOldExecutable(wayfarer::OldExecutablePath())) {
        case wayfarer::OldFileOutcome::Left:
            std::fputs("wayfarer-cli: the previous executable is still in use and was left; the next update "
                       "removes it\n",
                       stderr);
            break;
        default:
            break;
    }
}

// Ends the process without destroying what workers may still hold.
[[noreturn]] void Finish(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Before anything can load a DLL: the executable's folder and the
    // current folder are the user's, and this process is elevated.
    wayfarer::RestrictDllSearch();
    const Arguments args = ParseArguments(argc, argv);
    if (!args.valid) {
#ifdef WAYFARER_TEST_CONFIG_FILE
        std::fputs("usage: wayfarer-cli [/update] [/check | /fix] [/json] [/no] [/config-file PATH]\n", stderr);
#else
        std::fputs("usage: wayfarer-cli [/update] [/check | /fix] [/json] [/no]\n", stderr);
#endif
        std::fputs("       wayfarer-cli /validate DOCUMENT [SIGNATURE]\n", stderr);
        return args.validate ? wayfarer::validate_exit::kUsage : kUsage;
    }
    if (args.validate) {
        Finish(Validate(args.document, args.signature));
    }
    if (args.update) {
        FinishUpdate();
    }

    // Static: workers may outlive main's frame until ExitProcess.
    static wayfarer::CliHost host({args.json, args.answerNo});
    static const bool ownFile = !args.configFile.empty();
    static wayfarer::WindowsChecks checks(args.configFile,
                                          [](wayfarer::ConfigSource source) { host.PrintSource(source, ownFile); });
    static wayfarer::WindowsEnvironment environment;
    static wayfarer::WayfarerController controller(host, checks, environment);
    controller.SetUpdateEntry(wayfarer::UpdateEntry::ConsoleChecker);
    checks.SetRestartArguments(RestartArguments(args));

    if (!host.Create(controller)) {
        std::fputs("wayfarer-cli: cannot create the message window\n", stderr);
        Finish(kNoVerdict);
    }

    controller.Start();
    controller.OnDocumentComplete();

    bool fixed = !args.fix;
    MSG message;
    for (;;) {
        if (host.StepOneJustFailed()) {
            host.PrintNote("wayfarer-cli: no configuration document could be loaded");
            Finish(kNoVerdict);
        }
        if (host.Idle()) {
            if (!fixed) {
                fixed = true;
                controller.fix(0);
                controller.install(0);
                continue;
            }
            break;
        }
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            break;  // the quit request after an update was started
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    const int verdict = controller.LastVerdict();
    if (host.QuitRequested() || verdict < 0) {
        Finish(kNoVerdict);
    }
    const std::string newer = NewerAssistant(controller);
    if (!newer.empty()) {
        host.PrintNewerAssistant(newer);
    }
    Finish(verdict | (newer.empty() ? 0 : kNewerAssistant));
}
