// The launcher's entry. A plain window until the start-up sequence lands.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestal"));
    QApplication::setApplicationVersion(QStringLiteral("0.1.54"));
    QLabel window(QStringLiteral("Kestal"));
    window.resize(960, 600);
    window.show();
    return app.exec();
}
