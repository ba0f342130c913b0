#pragma once

#include <QImage>
#include <QSize>

#include <vector>

namespace parvel {

// Brings a picture fed row by row down to a smaller size by averaging the area each new pixel
// covers (the way a page is drawn smaller), so that only the smaller picture is ever held whole:
// a decoder hands its rows over as it makes them. 8-bit grey or RGB.
class PictureScaler {
public:
    // `target` no larger than `source` in either direction (it is clamped to it).
    PictureScaler(QSize source, QSize target, int channels);

    // The next row of the source, width × channels bytes. Rows past the last are ignored.
    void addRow(const unsigned char* row);
    // Where the next source row may be made in place when the size doesn't change (the row of
    // the picture itself, so that addRow of it copies nothing); null otherwise.
    unsigned char* rowBuffer();
    // Whether every row of the source has come.
    bool complete() const { return m_rowsIn >= m_source.height(); }
    // The smaller picture (RGB888 or Grayscale8) once complete, else a null image.
    QImage take();

private:
    void emitRow(int y);

    QSize m_source;
    QSize m_target;
    int m_channels;
    int m_rowsIn = 0;
    int m_rowsOut = 0;
    QImage m_image;
    // Each source column's first output column and the share of the column that falls in it;
    // the rest goes to the next one.
    std::vector<int> m_column;
    std::vector<float> m_columnShare;
    std::vector<float> m_line;    // the current source row spread over the output columns
    std::vector<float> m_current; // sums for the output row being filled
    std::vector<float> m_next;    // and the row after it
};

} // namespace parvel
