// The boss key's settings: on or off, and which function key.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;

class BossKeyDialog : public QDialog {
    Q_OBJECT
public:
    explicit BossKeyDialog(QWidget* parent = nullptr);

private:
    void save();

    QCheckBox* m_enableCheck = nullptr;
    QComboBox* m_keyCombo = nullptr;
};
