// Resource identifiers of wayfarer.exe, shared by the resource script and the
// code. The numbers are part of the program's contract with its page and
// messages; keep them as they are.
#pragma once

#define IDD_WAYFARER_DIALOG 102
#define IDR_HTML_PAGE 104
#define IDR_MAINFRAME 128

#define IDS_IE_CACHE_CLEARED 135
#define IDS_APP_TITLE 136
#define IDS_CHECKING 137
#define IDS_CHECK_DONE 138
#define IDS_UPDATE_READY 139
#define IDS_REPAIR_DONE 140
#define IDS_SSL_CACHE_CLEARED 141
#define IDS_UPDATE_HEADING 142
#define IDS_UPDATE_NOW 143
#define IDS_UPDATE_LATER 144
#define IDS_DOWNLOAD_FAILED 145
#define IDS_DOWNLOAD_ERROR 146
#define IDS_DOWNLOAD_NEXT 147
#define IDS_DOWNLOAD_STOP 148
#define IDS_INSTALL_FAILED 149
#define IDS_INSTALL_ERROR 150
#define IDS_INSTALL_NEXT 151
#define IDS_INSTALL_STOP 152
#define IDS_CLOCK_SYNCED 153
#define IDS_CLOCK_SYNC_FAILED 154
#define IDS_CONFIG_FETCH_FAILED 155
#define IDS_UPDATE_URGED 156
// After the repair of Edge's IE mode: Edge reads its policies when it starts.
#define IDS_EDGE_RESTART 157
// What is refused on the word of a document that has not earned it.
#define IDS_LOCAL_COPY_REFUSED 158
#define IDS_INSTALL_NEEDS_SERVER 159
#define IDS_DOWNLOAD_UNVERIFIED 160
#define IDS_UPDATE_NEEDS_SERVER 161
// A file entry's install location that a program of the user's could change.
#define IDS_LOCAL_PATH_UNPROTECTED 162
// A key maker's library beside the program, where the user could have put it.
#define IDS_TOKEN_LIBRARY_REFUSED 163
// The single-instance lock is held by a program not provably ours.
#define IDS_INSTANCE_LOCK_TAKEN 164
// A download whose signature is refused, by reason; the heading of that
// prompt, whose choices are those of the failed installation.
#define IDS_SIGNATURE_MISSING 165
#define IDS_SIGNATURE_ALTERED 166
#define IDS_SIGNER_NOT_PINNED 167
#define IDS_SIGNATURE_INVALID 168
#define IDS_SIGNATURE_HEADING 169
// The update's download is not signed by the bank.
#define IDS_UPDATE_SIGNATURE_REFUSED 170
// A build whose deployment pins no signer for a group takes nothing of it.
#define IDS_UPDATE_NOT_PINNED 171
#define IDS_INSTALL_NOT_PINNED 172
// The server's document was passed over: why.
#define IDS_DOCUMENT_UNSIGNED 173
#define IDS_DOCUMENT_SIGNATURE_INVALID 174
#define IDS_DOCUMENT_SIGNER_NOT_PINNED 175
#define IDS_DOCUMENT_ROLLBACK 176
#define IDS_DOCUMENT_EXPIRED 177
// The document in use serves for checking only: why, and what was not done.
#define IDS_DOCUMENT_NOT_PINNED 178
#define IDS_STATE_UNAVAILABLE 179
#define IDS_CHECK_ONLY_DOCUMENT 180
// What even a signed document may not make the program do.
#define IDS_COMMAND_REFUSED 181
#define IDS_REGISTRY_REFUSED 182
#define IDS_TRUSTED_SITE_REFUSED 183
// The kept copy is past its expiry or older than one taken since.
#define IDS_LOCAL_COPY_OUTDATED 184
