#pragma once

#include <QWidget>

class QAbstractButton;
class QLabel;

namespace parvel {

class DocState;

// Offers, on a page whose words are only a picture, to read them with text recognition and
// write them back as real text. Takes no room on any other page.
class ScanTextOffer : public QWidget {
    Q_OBJECT
public:
    explicit ScanTextOffer(DocState& state, QWidget* parent = nullptr);

    enum class Look { hidden, offering, reading };
    Look look() const { return m_look; }
    // Read from the state's caches: the current page has been read, has no text and has a
    // picture. A page not loaded yet does not look scanned.
    static bool looksScanned(const DocState& state, int page);

    QAbstractButton* button() const { return m_button; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void load();
    void refresh();

    DocState& m_state;
    Look m_look = Look::hidden;
    QWidget* m_reading;
    QAbstractButton* m_button;
};

} // namespace parvel
