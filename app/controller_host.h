// What the controller asks of its host (the window, the console checker,
// the tests' virtual clock): timers, page calls, workers, message boxes and
// refusals. How a host implements it is said in app/controller.h. Portable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/script_arg.h"
#include "config/retrieval.h"

namespace wayfarer {

enum class WorkerKind { Config, Update, ServiceProbe, Install };

// Message boxes by string-table id; any thread.
class Messages {
public:
    virtual ~Messages() = default;
    virtual int Prompt(int textId, int headingId, int firstChoiceId) = 0;
    virtual int Notice(int textId, int headingId) = 0;
};

constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

// What this elevated program declines to do on the word of a document that
// has not earned it, and says so.
enum class Refusal {
    LocalCopyNotOurs,      // a kept copy whose signature fails: the built-in document instead
    InstallWithoutServer,  // an installation asked for while the document is not the bank server's
    UnverifiedDownload,    // a program address that is neither https nor given an md5
    UpdateWithoutServer,   // a newer executable offered by a document that is not the bank server's
    UnprotectedLocalPath,  // a file entry whose local path lies where a program of the user's could change it
    TokenLibraryBesideProgram,  // a key maker's library beside the program, in a folder the user can change
    UpdateNotSignedByBank,      // a downloaded executable without a valid signature by a key the bank pins
    // The server's document was passed over; the kept copy or the built-in one is used.
    DocumentUnsigned,
    DocumentSignatureInvalid,
    DocumentSignerNotPinned,
    DocumentRollback,
    DocumentExpired,
    DocumentUndated,
    LocalCopyOutdated,  // the kept copy is past its expiry or older than one taken since
    // The document taken serves for checking only.
    DocumentsNotPinned,    // the build pins no document signer
    StateUnavailable,      // the program's protected folder cannot be had
    RepairWithCheckOnlyDocument,  // a repair asked for on such a document
    // What even a signed document may not make the program do.
    CommandNotAllowed,        // an installer command other than the downloaded file (or msiexec/regsvr32 on it)
    RegistryWriteNotAllowed,  // a registry value outside the allow-list
    TrustedSiteNotAllowed,    // a trusted site outside the bank's domains
    // A build that pins no signer for a group runs nothing of that group.
    InstallersNotPinned,
    UpdateNotPinned,
    kCount
};
// Its string-table text, and a short reason in English for the console's
// JSON line ("local-copy-not-ours", ...).
int RefusalText(Refusal what);
const char* RefusalReason(Refusal what);
// The refusal that says why the server's document was passed over, and back.
Refusal ServerDocumentRefusal(DocumentRefusal why);
DocumentRefusal DocumentRefusalOf(Refusal what);
// A program may come from `url` only over https, or when the document gives
// its md5 (which the download must then match). No address downloads
// nothing, so it is not refused here.
bool DownloadVerifiable(const std::string& url, const std::string& md5);

class ControllerHost : public Messages {
public:
    virtual void ArmStep(int id, uint32_t delayMs) = 0;
    virtual void KillStep(int id) = 0;
    virtual void CallScript(const char* function, const std::vector<ScriptArg>& args) = 0;
    virtual bool StartWorker(WorkerKind kind, std::function<void()> body) = 0;
    virtual void RequestQuit() = 0;
    virtual void SequenceEnded() {}
    // Any thread. A notice with the refusal's text; an update that is not
    // taken goes unannounced in the window, where the failed fetch has had
    // its notice already.
    virtual void Refused(Refusal what) {
        if (what != Refusal::UpdateWithoutServer) {
            Notice(RefusalText(what), 0);
        }
    }
};

// The page calls that other modules make (USB keys); the controller
// implements it over CallScript.
class PageReports {
public:
    virtual ~PageReports() = default;
    virtual void ReportState(int32_t category, int32_t item, int32_t value) = 0;
    virtual void ReportState(int32_t category, int32_t item, const std::string& text) = 0;
    virtual void ClearState(int32_t category, int32_t item) = 0;
};

}  // namespace wayfarer
