// What this elevated program declines to do, and when it says so.
#include "app/controller.h"
#include "app/controller_internal.h"

namespace wayfarer {

namespace {

bool StartsWithHttps(const std::string& url) {
    static const char kScheme[] = "https://";
    if (url.size() < sizeof kScheme - 1) {
        return false;
    }
    for (size_t i = 0; i + 1 < sizeof kScheme; ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != kScheme[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

int RefusalText(Refusal what) {
    switch (what) {
        case Refusal::LocalCopyNotOurs: return 158;
        case Refusal::InstallWithoutServer: return 159;
        case Refusal::UnverifiedDownload: return 160;
        case Refusal::UpdateWithoutServer: return 161;
        case Refusal::UnprotectedLocalPath: return 162;
        case Refusal::TokenLibraryBesideProgram: return 163;
        case Refusal::UpdateNotSignedByBank: return 170;
    }
    return 0;
}

const char* RefusalReason(Refusal what) {
    switch (what) {
        case Refusal::LocalCopyNotOurs: return "local-copy-not-ours";
        case Refusal::InstallWithoutServer: return "install-without-server-document";
        case Refusal::UnverifiedDownload: return "download-neither-https-nor-md5";
        case Refusal::UpdateWithoutServer: return "update-without-server-document";
        case Refusal::UnprotectedLocalPath: return "local-path-not-protected";
        case Refusal::TokenLibraryBesideProgram: return "token-library-beside-program-not-protected";
        case Refusal::UpdateNotSignedByBank: return "update-not-signed-by-bank";
    }
    return "";
}

bool DownloadVerifiable(const std::string& url, const std::string& md5) {
    return url.empty() || !md5.empty() || StartsWithHttps(url);
}

WayfarerController::PageCall::~PageCall() {
    if (--owner_.refusals_.pageCallDepth != 0) {
        return;
    }
    const uint32_t pending = owner_.refusals_.pending;
    owner_.refusals_.pending = 0;
    for (const Refusal what : {Refusal::LocalCopyNotOurs, Refusal::InstallWithoutServer, Refusal::UnverifiedDownload,
                               Refusal::UpdateWithoutServer, Refusal::UnprotectedLocalPath,
                               Refusal::TokenLibraryBesideProgram, Refusal::UpdateNotSignedByBank}) {
        if ((pending & (1u << static_cast<unsigned>(what))) != 0) {
            owner_.host_.Refused(what);
        }
    }
}

void WayfarerController::Refuse(Refusal what) {
    if (refusals_.pageCallDepth == 0) {
        host_.Refused(what);
    } else {
        refusals_.pending |= 1u << static_cast<unsigned>(what);
    }
}

}  // namespace wayfarer
