// The texts of the program's own language that the data layer shows the operator: the steps of
// long work in its progress box, what a cancel says, and the save's refusals. One place, so a
// text is written once and a change of wording reaches every use. (The English messages of the
// components' rules stay beside the rules that raise them.)
#pragma once

namespace ax1::messages {

// --- Connecting and transactions ---
inline constexpr const char* kConnecting = "正在連線到資料庫"; // followed by the data source's name
inline constexpr const char* kConnectCancelled = "連線已取消";
inline constexpr const char* kServerUnreachable = "無法連線到資料庫伺服器。";
inline constexpr const char* kBeginningTransaction = "正在開始交易";
inline constexpr const char* kCommitting = "正在確認交易";
inline constexpr const char* kRollingBack = "正在復原交易";
inline constexpr const char* kTransactionCancelled = "交易已取消";

// --- A save that did not go through ---
// Each is followed by the engine's lines. Nothing was written; the changes stay.
inline constexpr const char* kNotWrittenConnectionLost =
    "與資料庫伺服器的連線中斷，未寫入任何資料。修改仍保留，可再按確定存檔。";
inline constexpr const char* kNotWrittenLockBound =
    "其他使用者正在使用相同的資料，等候時間已到，未寫入任何資料。修改仍保留，可稍後再按確定存檔。";
inline constexpr const char* kNotWrittenCommitRefused =
    "資料庫未能確認交易，未寫入任何資料。修改仍保留，可再按確定存檔。";
// Whether the commit went through could not be found out; the changes stay, marked.
inline constexpr const char* kOutcomeUnknown =
    "存檔時與資料庫伺服器的連線中斷，無法確認資料是否已寫入。修改仍保留；下次按確定時會先查明結果，"
    "已寫入的資料不會再寫入一次。";
inline constexpr const char* kFindingOutcome = "正在確認存檔結果";

// --- Reading rows ---
inline constexpr const char* kReading = "正在讀取資料";
inline constexpr const char* kReadingCancelled = "讀取資料已取消";
inline constexpr const char* kRowsStillRead = "資料仍在讀取中，此動作已取消";

// --- Saving ---
inline constexpr const char* kSaving = "正在存檔";
inline constexpr const char* kSavingCancelled = "存檔已取消";
// "<key's display name> <key value> 的資料已被其他使用者<what>"
inline constexpr const char* kChangedByAnother = "%s %s 的資料已被其他使用者%s";
inline constexpr const char* kDeletedOrModified = "刪除或修改";
inline constexpr const char* kModified = "修改";
// Changed since it was read, to the very values this save writes (two operators making the same
// change, each meaning to make it once).
inline constexpr const char* kModifiedToTheseValues = "修改為與本次存檔相同的值";
// A row whose key is null cannot be found again: "<key's display name>" twice.
inline constexpr const char* kKeyIsNull =
    "沒有%s的資料無法修改或刪除，因為存檔是以%s找出要寫入的資料";

} // namespace ax1::messages
