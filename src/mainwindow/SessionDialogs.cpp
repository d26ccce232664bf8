#include "SessionDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Return in an edit is handled by each dialog itself, so no button may take
// it as the dialog's default.
QPushButton* dialogButton(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// A push button at least so wide: the style sheet sets a button's minimum
// width itself each time it polishes it, over the one set in code, but the
// width a layout gives is the size hint.
class WideButton : public QPushButton {
public:
    WideButton(const QString& text, int minWidth, QWidget* parent)
        : QPushButton(text, parent)
        , minWidth(minWidth)
    {
    }
    QSize sizeHint() const override { return QPushButton::sizeHint().expandedTo(QSize(minWidth, 0)); }
    QSize minimumSizeHint() const override { return QPushButton::minimumSizeHint().expandedTo(QSize(minWidth, 0)); }

private:
    int minWidth;
};

QVBoxLayout* dialogLayout(QDialog* dialog, const QString& title, int width, int spacing)
{
    dialog->setObjectName(u"noteDialog"_s);
    dialog->setModal(true);
    dialog->setWindowTitle(title);
    dialog->setFixedWidth(width);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(spacing);
    return layout;
}

QLabel* dialogLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(u"noteDialogLabel"_s);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLineEdit* noteEdit(int maxLength, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(u"noteEdit"_s);
    edit->setMaxLength(maxLength);
    return edit;
}

// Confirm and cancel, confirm first, at the right of the row.
QPushButton* addButtonRow(QDialog* dialog, QVBoxLayout* layout, const QString& confirmText)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* confirm = dialogButton(confirmText, u"btnPrimary"_s, dialog);
    QPushButton* cancel = dialogButton(u"取消"_s, u"btnSecondary"_s, dialog);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(confirm);
    row->addWidget(cancel);
    layout->addLayout(row);
    return confirm;
}

} // namespace

bool SessionDialogs::askSessionNote(
    QWidget* parent, const QString& title, const QString& label, const QString& initial, QString* out)
{
    QDialog dialog(parent);
    QVBoxLayout* layout = dialogLayout(&dialog, title, 380, 10);
    layout->addWidget(dialogLabel(label, &dialog));
    QLineEdit* edit = noteEdit(20, &dialog);
    edit->setText(initial);
    layout->addWidget(edit);
    addButtonRow(&dialog, layout, u"确定"_s);
    QObject::connect(edit, &QLineEdit::returnPressed, &dialog, &QDialog::accept);
    edit->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    if (out)
        *out = edit->text().trimmed();
    return true;
}

bool SessionDialogs::askCustomGame(QWidget* parent, QString* name, QString* version, QString* note)
{
    QDialog dialog(parent);
    QVBoxLayout* layout = dialogLayout(&dialog, u"开一局：其它游戏"_s, 380, 10);
    const auto addField = [&](const QString& text, int maxLength) {
        layout->addWidget(dialogLabel(text, &dialog));
        QLineEdit* edit = noteEdit(maxLength, &dialog);
        layout->addWidget(edit);
        return edit;
    };
    QLineEdit* nameEdit = addField(u"游戏名（必填，最多32个字）"_s, 32);
    QLineEdit* versionEdit = addField(u"版本号（选填，最多16个字）"_s, 16);
    QLineEdit* noteField = addField(u"备注（选填，最多20个字）"_s, 20);
    QPushButton* confirm = addButtonRow(&dialog, layout, u"确定"_s);
    confirm->setEnabled(false);
    QObject::connect(nameEdit, &QLineEdit::textChanged, confirm,
        [confirm](const QString& text) { confirm->setEnabled(!text.trimmed().isEmpty()); });
    QObject::connect(nameEdit, &QLineEdit::returnPressed, versionEdit, [versionEdit] { versionEdit->setFocus(); });
    QObject::connect(versionEdit, &QLineEdit::returnPressed, noteField, [noteField] { noteField->setFocus(); });
    QObject::connect(noteField, &QLineEdit::returnPressed, confirm, [confirm] {
        if (confirm->isEnabled())
            confirm->click();
    });
    nameEdit->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    if (name)
        *name = nameEdit->text().trimmed();
    if (version)
        *version = versionEdit->text().trimmed();
    if (note)
        *note = noteField->text().trimmed();
    return true;
}

MatchSetupDialog::MatchSetupDialog(const QString& title, const LaunchProfile& launchProfile, QWidget* parent)
    : QDialog(parent)
    , profile(launchProfile)
{
    QVBoxLayout* layout = dialogLayout(this, title, 420, 12);
    hint = dialogLabel(u"开局前把玩法定好，点「开始游戏」直接进对局。"_s, this);
    layout->addWidget(hint);

    form = new QFormLayout;
    form->setSpacing(8);
    form->setHorizontalSpacing(12);
    if (profile.maps.isEmpty()) {
        form->addRow(u"玩法"_s, dialogLabel(u"进游戏后在「多人游戏 → 局域网(UDP)」里建房/进房"_s, this));
    } else {
        mapCombo = new QComboBox(this);
        for (const LaunchMap& map : std::as_const(profile.maps))
            mapCombo->addItem(map.label, map.id);
        mapCombo->setCurrentIndex(0);
        form->addRow(u"地图"_s, mapCombo);
    }
    for (const LaunchSetting& setting : std::as_const(profile.settings)) {
        auto* combo = new QComboBox(this);
        for (const LaunchOption& option : setting.options)
            combo->addItem(option.label, option.value);
        const int selected = combo->findData(setting.defaultValue);
        combo->setCurrentIndex(selected < 0 ? 0 : selected);
        settingCombos.append(combo);
        form->addRow(setting.label, combo);
    }
    noteEdit = ::noteEdit(20, this);
    noteEdit->setPlaceholderText(u"想给这局写个备注吗（选填）"_s);
    form->addRow(u"备注"_s, noteEdit);
    passwordEdit = ::noteEdit(16, this);
    // The hint is longer than the field: it stands under it and wraps, where
    // a placeholder would be cut.
    auto* passwordField = new QWidget(this);
    auto* passwordColumn = new QVBoxLayout(passwordField);
    passwordColumn->setContentsMargins(0, 0, 0, 0);
    passwordColumn->setSpacing(4);
    passwordColumn->addWidget(passwordEdit);
    QLabel* passwordHint = dialogLabel(u"房间密码（不填=无需密码；设了密码不进大厅列表）"_s, passwordField);
    passwordColumn->addWidget(passwordHint);
    form->addRow(u"密码"_s, passwordField);
    privateCheck = new QCheckBox(u"私密房（大厅列表不显示，好友凭邀请可进）"_s, this);
    form->addRow(privateCheck);
    QLabel* accessHint = dialogLabel(
        u"设了密码或勾了私密的房，不会出现在大厅列表；朋友点「找房」输房号进，密码要单独告诉他。"_s, this);
    form->addRow(accessHint);
    accessRows = { passwordField, privateCheck, accessHint };
    layout->addLayout(form);

    addButtonRow(this, layout, u"开始游戏"_s);
    connect(noteEdit, &QLineEdit::returnPressed, this, &QDialog::accept);
    if (mapCombo)
        mapCombo->setFocus();
}

QString MatchSetupDialog::selectedMap() const
{
    return mapCombo ? mapCombo->currentData().toString() : QString();
}

QMap<QString, int> MatchSetupDialog::selectedSettings() const
{
    QMap<QString, int> chosen;
    const qsizetype count = std::min(profile.settings.size(), settingCombos.size());
    for (qsizetype i = 0; i < count; ++i)
        chosen.insert(profile.settings.at(i).key, settingCombos.at(i)->currentData().toInt());
    return chosen;
}

QString MatchSetupDialog::note() const
{
    return noteEdit ? noteEdit->text().trimmed() : QString();
}

QString MatchSetupDialog::password() const
{
    return passwordEdit ? passwordEdit->text().trimmed() : QString();
}

bool MatchSetupDialog::isPrivate() const
{
    return privateCheck && privateCheck->isChecked();
}

void MatchSetupDialog::keepAccessOf(const QString& currentNote)
{
    for (QWidget* row : std::as_const(accessRows))
        form->removeRow(row);
    accessRows.clear();
    passwordEdit = nullptr;
    privateCheck = nullptr;
    noteEdit->setText(currentNote);
    // The session is open: confirming switches its game, and the match
    // starts from the room as before.
    hint->setText(u"选好玩法后点「开始游戏」，房间就换成这个游戏；开局请再点房间里的「进入对局」。"_s);
}

RoomFinderDialog::RoomFinderDialog(const QList<QString>& recentRooms, QWidget* parent)
    : QDialog(parent)
{
    QVBoxLayout* layout = dialogLayout(this, u"找房"_s, 360, 10);
    auto* heading = new QLabel(u"按房号进房"_s, this);
    layout->addWidget(heading, 0, Qt::AlignHCenter);

    numberEdit = new QLineEdit(this);
    numberEdit->setObjectName(u"authEdit"_s);
    numberEdit->setFixedHeight(46);
    numberEdit->setPlaceholderText(u"房间号（列表里的 # 号）"_s);
    numberEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[0-9]{1,10}"_s), numberEdit));
    layout->addWidget(numberEdit);

    if (!recentRooms.isEmpty()) {
        layout->addSpacing(2);
        auto* recentRow = new QWidget(this);
        auto* rowLayout = new QHBoxLayout(recentRow);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(8);
        rowLayout->addWidget(new QLabel(u"最近进过"_s, recentRow));
        for (const QString& room : recentRooms) {
            QPushButton* tag = dialogButton(u"#"_s + room, u"homeTag"_s, recentRow);
            tag->setCursor(Qt::PointingHandCursor);
            connect(tag, &QPushButton::clicked, this, [this, room] { fillNumber(room); });
            rowLayout->addWidget(tag);
        }
        rowLayout->addStretch(1);
        layout->addWidget(recentRow);
    }

    layout->addSpacing(4);
    auto* confirm = new WideButton(u"加入"_s, 160, this);
    confirm->setObjectName(u"btnPrimary"_s);
    confirm->setAutoDefault(false);
    confirm->setEnabled(false);
    layout->addWidget(confirm, 0, Qt::AlignHCenter);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(numberEdit, &QLineEdit::textChanged, confirm,
        [confirm](const QString& text) { confirm->setEnabled(!text.isEmpty()); });
    connect(numberEdit, &QLineEdit::returnPressed, confirm, [confirm] {
        if (confirm->isEnabled())
            confirm->click();
    });
    numberEdit->setFocus();
}

void RoomFinderDialog::fillNumber(const QString& number)
{
    numberEdit->setText(number);
    numberEdit->setFocus();
}

QString RoomFinderDialog::roomNumber() const
{
    return numberEdit->text().trimmed();
}
