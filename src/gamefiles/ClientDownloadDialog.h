// The modal dialog that downloads and installs the whole game client.
#pragma once

#include <QDialog>

class ClientDownloadDialog : public QDialog {
    Q_OBJECT

public:
    explicit ClientDownloadDialog(QWidget* parent = nullptr);

    // Test mode: closing never asks, and the download starts on the next turn.
    void beginOrResumeForTest();

public slots:
    void reject() override;

private:
    void beginOrResume();

    bool testMode = false;
};
