// The configuration's sources on Windows: the bank's server (the document
// and its signature), the local copy kept in the program's protected folder
// (config/program_state_windows.h) and the built-in "ITEM.XML" resource.
// Windows only.
#pragma once

#include <functional>
#include <string>

#include "common/handles.h"
#include "config/check_items.h"
#include "config/program_state_windows.h"
#include "config/retrieval.h"

namespace wayfarer {

// The configuration address: built in from the deployment settings. A test
// build alone lets the environment variable WAYFARER_TEST_CONFIG_URL
// replace it (see cmake/deployment.cmake).
std::wstring ConfigurationAddress();
// Where its signature is published: the document's address with ".p7s"
// added (".../item.xml.p7s").
std::wstring SignatureAddress(const std::wstring& documentAddress);

// The configuration address's body over a session of its own; empty on any
// failure and when the document's bound passes.
std::string FetchConfigDocument();

// A document's signature against the build's document pins.
SignatureOutcome DocumentSignatureOutcome(const std::string& document, const std::string& signature);
// The system's clock: seconds since 1970-01-01 UTC.
int64_t NowSeconds();

// The local copy in `state`, scrambled, with the signature it came with;
// nothing is written or read when the folder is not held.
void SaveLocalCopy(const ProgramState& state, const std::string& text, const std::string& signature);
LocalCopyRead LoadLocalCopy(const ProgramState& state);

// The raw bytes of a resource of the executable's own module; empty when it
// is missing or empty.
std::string LoadResourceText(const wchar_t* name, const wchar_t* type);

class WindowsConfigSources final : public ConfigSources {
public:
    // `state`: where the local copy and the highest serial are kept.
    // `builtInFile`: a document that stands in for the built-in resource
    // (the console checker's test option); empty for the resource.
    explicit WindowsConfigSources(ProgramState& state, std::wstring builtInFile = {});

    std::string FetchServerDocument() override;
    std::string FetchServerSignature() override;
    SignatureOutcome CheckSignature(const std::string& document, const std::string& signature) override;
    bool StateHeld() override;
    uint64_t HighestSerial() override;
    void SaveHighestSerial(uint64_t serial) override;
    void SaveLocalCopy(const std::string& text, const std::string& signature) override;
    bool LocalCopyExists() override;
    LocalCopyRead LoadLocalCopy() override;
    std::string LoadBuiltInDocument() override;
    int64_t NowSeconds() override;

private:
    ProgramState& state_;
    std::wstring builtInFile_;
    std::wstring address_ = ConfigurationAddress();
    std::string signature_;  // fetched with the document
};

// The configuration worker's body: the three sources in order, parsed into
// `fresh`; `fetchFailed` shows the notice when the server gave nothing.
ConfigRetrieval ConfigWorker(CheckItems& fresh, const std::function<void()>& fetchFailed,
                             const std::wstring& builtInFile = {});

}  // namespace wayfarer
