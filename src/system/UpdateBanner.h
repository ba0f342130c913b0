#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

namespace parvel {

class Updater;

// The sidebar's notice of a newer version, above its account card: red "Update required" when
// the service says this build must go, else "Parvel <version> is ready"; absent while there is
// neither. A click asks the updater, which opens the download page.
class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    explicit UpdateBanner(Updater& updater, QWidget* parent = nullptr);

    QString title() const;
    QString subtitle() const;
    QString symbol() const;
    bool showsRequired() const;
    QAbstractButton* button() const { return m_button; }

private:
    void refresh();

    QPointer<Updater> m_updater;
    QAbstractButton* m_button = nullptr;
};

} // namespace parvel
