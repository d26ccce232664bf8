// The small modal dialogs of hosting, joining and editing a public session.
// None talks to the network; each returns what the user entered.
#pragma once

#include "lan/GameAdapter.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QWidget;

class SessionDialogs {
public:
    // True when confirmed; then *out (when given) is the trimmed text.
    static bool askSessionNote(
        QWidget* parent, const QString& title, const QString& label, const QString& initial, QString* out);
    // True when confirmed; then each given out-parameter gets its trimmed field.
    static bool askCustomGame(QWidget* parent, QString* name, QString* version, QString* note);
};

class MatchSetupDialog : public QDialog {
    Q_OBJECT

public:
    MatchSetupDialog(const QString& title, const LaunchProfile& profile, QWidget* parent = nullptr);

    QString selectedMap() const;
    QMap<QString, int> selectedSettings() const;
    QString note() const;
    QString password() const;
    bool isPrivate() const;

    // For a session that is open already: the hub keeps the password and the
    // listing a session was opened with, so neither is offered; the note
    // starts as the session's own, and the hint says where the match starts.
    void keepAccessOf(const QString& currentNote);

private:
    LaunchProfile profile;
    QFormLayout* form = nullptr;
    QLabel* hint = nullptr;
    QList<QWidget*> accessRows;
    QComboBox* mapCombo = nullptr;
    QList<QComboBox*> settingCombos;
    QLineEdit* noteEdit = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QCheckBox* privateCheck = nullptr;
};

class RoomFinderDialog : public QDialog {
    Q_OBJECT

public:
    RoomFinderDialog(const QList<QString>& recentRooms, QWidget* parent = nullptr);

    void fillNumber(const QString& number);
    QString roomNumber() const;

private:
    QLineEdit* numberEdit = nullptr;
};
