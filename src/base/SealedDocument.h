// The document every piece of outside markup is read into.
#pragma once

#include "base/MarkupBound.h"

#include <QStringList>
#include <QTextDocument>

namespace markup {

// A document that reads no file and no network: the markup's web pictures
// come from what is at hand, and every other resource is empty. (An empty
// answer must still be a value: for none, Qt reads the name as a local file
// by itself.)
class SealedDocument : public QTextDocument {
public:
    explicit SealedDocument(const Pictures& known);

    // The web pictures the markup asked for that were not at hand, in the
    // order first asked.
    QStringList asked;

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    const Pictures m_known;
};

} // namespace markup
