#include "document/StampChoice.h"

#include "document/DocState.h"

#include <QHash>

namespace parvel {
namespace {

struct Choice {
    QString key;
    qint64 cacheKey = 0;
};

QHash<const DocState*, Choice>& choices()
{
    static QHash<const DocState*, Choice> all;
    return all;
}

} // namespace

void chooseStampPicture(DocState& state, const QString& key, const QImage& image)
{
    if (!choices().contains(&state))
        QObject::connect(&state, &QObject::destroyed, [p = &state] { choices().remove(p); });
    // Known before the document announces its new picture, so that its listeners see it.
    choices().insert(&state, {key, image.cacheKey()});
    state.setSignature(image);
    // An equal picture leaves the one already held, so the held one is what is remembered.
    choices()[&state].cacheKey = state.signature().cacheKey();
}

QString chosenStampKey(const DocState& state)
{
    const auto it = choices().constFind(&state);
    if (it == choices().cend() || state.signature().isNull() ||
        state.signature().cacheKey() != it->cacheKey)
        return {};
    return it->key;
}

bool isChosenStamp(const DocState& state, const QImage& image)
{
    const auto it = choices().constFind(&state);
    return it != choices().cend() && !image.isNull() && image.cacheKey() == it->cacheKey;
}

} // namespace parvel
