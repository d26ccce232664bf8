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

private:
    LaunchProfile profile;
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
