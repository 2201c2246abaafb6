// The texts of the program's own language that the window shows the operator in its boxes: the
// questions before a delete and before leaving or reading again with something unsaved, the
// save's outcome and its conflict box, and the find's prompt and answer. One place, so a text is
// written once and a change of wording reaches every use. (The captions of Form1's controls stay
// with their places in form1_controls.cpp; the English messages of the controls' rules beside the
// rules.)
#pragma once

#include <QString>

namespace ax1::ui_messages {

// --- Commands ---
inline const QString kDeleteRow = QStringLiteral("確定要刪除此筆資料嗎？");
// The trailing blank is part of both texts.
inline const QString kSaveFailed = QStringLiteral("存檔失敗 ");
inline const QString kSaveCancelled = QStringLiteral("存檔已取消，未寫入任何資料 ");
// The save whose outcome the last click could not find out turned out written.
inline const QString kEarlierSaveWritten =
    QStringLiteral("前次結果不明的存檔已確認寫入資料庫，那些修改不會再寫入一次。");
inline const QString kLeaveUnsaved = QStringLiteral("資料尚未存檔，確定要離開嗎？");
inline const QString kRefreshUnsaved = QStringLiteral("資料尚未存檔，確定要重新讀取嗎？");

// --- The conflict box of a save ---
inline const QString kConflictIntro =
    QStringLiteral("其他使用者已修改或刪除下列資料。尚未寫入任何資料，您的修改都還保留著。\n"
                   "請為每筆資料選擇處理方式，再按視窗上的「確定」存檔。");
// %1 the key's display name, %2 its value.
inline const QString kConflictModified = QStringLiteral("%1 %2：已被其他使用者修改");
inline const QString kConflictGone = QStringLiteral("%1 %2：已被其他使用者刪除或修改了%1");
inline const QString kConflictField = QStringLiteral("欄位");
inline const QString kConflictAsRead = QStringLiteral("讀取時");
inline const QString kConflictStored = QStringLiteral("目前儲存的");
inline const QString kConflictTyped = QStringLiteral("您輸入的");
inline const QString kConflictEmpty = QStringLiteral("（空白）");
inline const QString kConflictNoRow = QStringLiteral("（已不存在）");
inline const QString kConflictDeleting = QStringLiteral("（刪除此筆）");
inline const QString kConflictAgree = QStringLiteral("（與目前儲存的相同）");
inline const QString kConflictNoField =
    QStringLiteral("各欄位的值已與讀取時相同，但此筆資料曾被其他使用者修改。");
inline const QString kKeepMine = QStringLiteral("保留我的修改，覆蓋對方的資料");
inline const QString kKeepMyDelete = QStringLiteral("仍要刪除此筆資料");
inline const QString kKeepMineAsNew = QStringLiteral("保留我的修改，新增為一筆新資料");
inline const QString kTakeTheirs = QStringLiteral("採用對方的資料，放棄我的修改");
inline const QString kTakeTheirsKeepRow = QStringLiteral("採用對方的資料，放棄我的刪除");
inline const QString kDropMine = QStringLiteral("放棄我的修改");
inline const QString kDropMyDelete = QStringLiteral("放棄我的刪除（此筆資料已不存在）");
// The box's buttons: the choices taken, or every row left for later.
inline const QString kConflictApply = QStringLiteral("確定");
inline const QString kConflictLater = QStringLiteral("取消");
inline const QString kDecideLater = QStringLiteral("稍後再決定（修改仍保留，尚未存檔）");

// --- Find ---
inline const QString kFindOrderPrompt = QStringLiteral("訂製號碼：");
// %1: the order number asked for.
inline const QString kNoSuchOrder = QStringLiteral("找不到訂製號碼 %1 的資料");

} // namespace ax1::ui_messages
