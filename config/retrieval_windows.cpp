/*
 * Finds the configuration's sources on Windows and hands them to the shared retrieval. The address
 * comes from the build, or from an environment variable in builds that define the test macro. The
 * document and its signature are fetched together under one bound. WindowsConfigSources stores the
 * fetched signature in signature_ so that FetchServerSignature can return it, which means
 * FetchServerDocument must run first. The local copy is kept in ProgramState with its text
 * scrambled, and the built-in document comes from a file when one is given or from the
 * executable's resource otherwise. ConfigWorker builds the sources over ProcessState() and runs
 * RetrieveConfiguration with them.
 */
#include "config/retrieval_windows.h"

#include <windows.h>
#include <shlwapi.h>

#include <utility>

#include "common/handles.h"
#include "common/text.h"
#include "common/whole_file.h"
#include "config/document_signature.h"
#include "config/document_signature_windows.h"
#include "config/http_windows.h"

namespace wayfarer {

std::wstring ConfigurationAddress() {
#ifdef WAYFARER_TEST_CONFIG_URL_VARIABLE
    wchar_t buffer[2048];
    const DWORD length = ::GetEnvironmentVariableW(L"" WAYFARER_TEST_CONFIG_URL_VARIABLE, buffer, 2048);
    // A result of 0 means the variable is unset or empty. A result of 2048 or more is the size the
    // value needs, so it did not fit. In both cases the address built into the program is used.
    if (length > 0 && length < 2048) {
        return std::wstring(buffer, length);
    }
#endif
    return Utf8ToWide(WAYFARER_CONFIG_URL);
}

// For example, ".../item.xml" becomes ".../item.xml.p7s".
std::wstring SignatureAddress(const std::wstring& documentAddress) { return documentAddress + L".p7s"; }

std::string FetchConfigDocument() { return FetchInTurnWithin(kDocumentBound, {ConfigurationAddress()}).front(); }

namespace {

// A copy or a signature larger than this is no document of the bank's.
constexpr uint64_t kMaxKeptBytes = uint64_t{16} * 1024 * 1024;

SignatureOutcome OutcomeOf(DocumentSignatureVerdict verdict) {
    SignatureOutcome outcome;
    // Only NotChecked leaves checked false. Trusted is checked and has no refusal.
    outcome.checked = verdict != DocumentSignatureVerdict::NotChecked;
    switch (verdict) {
        case DocumentSignatureVerdict::NotChecked:
        case DocumentSignatureVerdict::Trusted:
            break;
        case DocumentSignatureVerdict::Missing:
            outcome.refusal = DocumentRefusal::Unsigned;
            break;
        case DocumentSignatureVerdict::SignerNotPinned:
            outcome.refusal = DocumentRefusal::SignerNotPinned;
            break;
        // Any other verdict counts as an invalid signature.
        default:
            outcome.refusal = DocumentRefusal::SignatureInvalid;
            break;
    }
    return outcome;
}

}  // namespace

void SaveLocalCopy(const ProgramState& state, const std::string& text, const std::string& signature) {
    std::string bytes = text;
    // The same call restores the text in LoadLocalCopy, so one scramble is undone by a second.
    ScrambleText(bytes);
    // The signature first: a copy without its own signature fails its check
    // at the next read, which is as it should be.
    if (state.Write(state_file::kLocalCopySignature, signature)) {
        // The text is written only after the signature has been stored.
        state.Write(state_file::kLocalCopy, bytes);
    }
}

LocalCopyRead LoadLocalCopy(const ProgramState& state) {
    LocalCopyRead copy;
    if (state.Read(state_file::kLocalCopy, copy.text, kMaxKeptBytes)) {
        ScrambleText(copy.text);
        // The signature is read only when the copy was read, and its result is ignored, so a copy
        // may come back with an empty signature.
        state.Read(state_file::kLocalCopySignature, copy.signature, kMaxKeptBytes);
    }
    return copy;
}

std::string LoadResourceText(const wchar_t* name, const wchar_t* type) {
    HMODULE self = ::GetModuleHandleW(nullptr);
    HRSRC found = ::FindResourceW(self, name, type);
    if (found == nullptr) {
        return {};
    }
    const DWORD size = ::SizeofResource(self, found);
    HGLOBAL loaded = ::LoadResource(self, found);
    const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    // An empty resource gives an empty string, just as a missing one does.
    if (data == nullptr || size == 0) {
        return {};
    }
    return std::string(static_cast<const char*>(data), size);
}

WindowsConfigSources::WindowsConfigSources(ProgramState& state, std::wstring builtInFile)
    : state_(state), builtInFile_(std::move(builtInFile)) {}

// Both within the one bound: the signature is asked for only when the
// document came, as the retrieval would ask for it.
std::string WindowsConfigSources::FetchServerDocument() {
    // Slot 1 holds the signature body, which is kept for FetchServerSignature. Slot 0 holds the
    // document.
    std::vector<std::string> bodies = FetchInTurnWithin(kDocumentBound, {address_, SignatureAddress(address_)});
    signature_ = std::move(bodies[1]);
    return std::move(bodies[0]);
}

// This is whatever the last FetchServerDocument stored, and it is empty before the first call.
std::string WindowsConfigSources::FetchServerSignature() { return signature_; }

SignatureOutcome WindowsConfigSources::CheckSignature(const std::string& document, const std::string& signature) {
    return DocumentSignatureOutcome(document, signature);
}

bool WindowsConfigSources::StateHeld() { return state_.IsHeld(); }

uint64_t WindowsConfigSources::HighestSerial() { return ReadHighestSerial(state_); }

void WindowsConfigSources::SaveHighestSerial(uint64_t serial) { WriteHighestSerial(state_, serial); }

void WindowsConfigSources::SaveLocalCopy(const std::string& text, const std::string& signature) {
    wayfarer::SaveLocalCopy(state_, text, signature);
}

bool WindowsConfigSources::LocalCopyExists() { return state_.Exists(state_file::kLocalCopy); }

LocalCopyRead WindowsConfigSources::LoadLocalCopy() { return wayfarer::LoadLocalCopy(state_); }

std::string WindowsConfigSources::LoadBuiltInDocument() {
    if (!builtInFile_.empty()) {
        std::string text;
        // A failed read is not reported; whatever text holds at that point is returned.
        ReadWholeFile(builtInFile_, FILE_SHARE_READ, text, kAnyFileSize);
        return text;
    }
    return LoadResourceText(L"item.xml", MAKEINTRESOURCEW(23));
}

int64_t WindowsConfigSources::NowSeconds() { return wayfarer::NowSeconds(); }

SignatureOutcome DocumentSignatureOutcome(const std::string& document, const std::string& signature) {
    return OutcomeOf(VerifyDocumentSignature(document, signature, DocumentSigners()));
}

int64_t NowSeconds() {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    // Dividing the 100 ns ticks by 10^7 gives seconds since 1601. Subtracting 11644473600, the
    // seconds from 1601 to 1970, turns that into Unix time.
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // 100 ns ticks since 1601-01-01.
    return static_cast<int64_t>(ticks / 10000000u) - 11644473600;
}

ConfigRetrieval ConfigWorker(CheckItems& fresh, const std::function<void()>& fetchFailed,
                             const std::wstring& builtInFile) {
    // The sources live only for the length of this call, and they refer to the process-wide state.
    WindowsConfigSources sources(ProcessState(), builtInFile);
    return RetrieveConfiguration(sources, fresh, fetchFailed);
}

}  // namespace wayfarer
