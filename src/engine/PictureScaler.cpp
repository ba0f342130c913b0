/*
 * Shrinks a picture by area averaging while its rows arrive. The constructor works out how each
 * source column divides between output columns, addRow spreads a row over the output width and
 * adds it to the sums of one or two output rows, and emitRow turns a full sum into bytes. Rows
 * must come from top to bottom, since the count of rows so far is the only record of position.
 * When the size stays the same, the sums are bypassed and rows land directly in the image.
 */
#include "engine/PictureScaler.h"

#include <algorithm>
#include <cstring>

namespace parvel {

// Positions are kept exact in integers: source pixel i spans [i·T, (i+1)·T) and output pixel o
// spans [o·S, (o+1)·S), for S source and T target pixels along one direction.
PictureScaler::PictureScaler(QSize source, QSize target, int channels)
    : m_source(source),
      m_target(std::clamp(target.width(), 1, std::max(1, source.width())),
               std::clamp(target.height(), 1, std::max(1, source.height()))),
      m_channels(channels)
{
    m_image = QImage(m_target, channels == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    if (m_image.isNull() || m_target == m_source)
        return;
    const qint64 sw = m_source.width();
    const qint64 tw = m_target.width();
    m_column.resize(size_t(sw));
    m_columnShare.resize(size_t(sw));
    // As the target is never wider than the source, a source column touches at most two output
    // columns. From 5 columns to 3, column 1 spans [3, 6): o is 0, inside is min(6, 5) - 3 = 2, so
    // 2/3 goes to output column 0 and 1/3 to column 1.
    for (qint64 i = 0; i < sw; ++i) {
        const qint64 o = i * tw / sw;
        const qint64 inside = std::min((i + 1) * tw, (o + 1) * sw) - i * tw;
        m_column[size_t(i)] = int(o);
        m_columnShare[size_t(i)] = float(double(inside) / double(tw));
    }
    const size_t row = size_t(tw) * size_t(channels);
    m_line.assign(row, 0);
    m_current.assign(row, 0);
    m_next.assign(row, 0);
}

void PictureScaler::addRow(const unsigned char* row)
{
    if (m_image.isNull() || complete())
        return;
    if (m_target == m_source) {
        unsigned char* const line = m_image.scanLine(m_rowsIn);
        if (line != row)
            std::memcpy(line, row, size_t(m_source.width()) * size_t(m_channels));
        m_rowsOut = ++m_rowsIn;
        return;
    }
    std::fill(m_line.begin(), m_line.end(), 0.0f);
    const int channels = m_channels;
    for (int i = 0; i < m_source.width(); ++i) {
        const float share = m_columnShare[size_t(i)];
        float* out = m_line.data() + size_t(m_column[size_t(i)]) * size_t(channels);
        const unsigned char* in = row + size_t(i) * size_t(channels);
        for (int c = 0; c < channels; ++c)
            out[c] += share * float(in[c]);
        // The last source column ends exactly where the last output column does, so its share is 1
        // and this never writes past the end of m_line.
        if (share < 1.0f)
            for (int c = 0; c < channels; ++c)
                out[channels + c] += (1.0f - share) * float(in[c]);
    }
    const qint64 sh = m_source.height();
    const qint64 th = m_target.height();
    const qint64 r = m_rowsIn;
    const qint64 o = r * th / sh;
    const qint64 inside = std::min((r + 1) * th, (o + 1) * sh) - r * th;
    const float share = float(double(inside) / double(th));
    for (size_t k = 0; k < m_line.size(); ++k)
        m_current[k] += share * m_line[k];
    if (share < 1.0f)
        for (size_t k = 0; k < m_line.size(); ++k)
            m_next[k] += (1.0f - share) * m_line[k];
    ++m_rowsIn;
    // The output row is full once the source row reaches its lower edge. From 5 rows to 3, row 1
    // ends at 6, past 5: output row 0 is written, and the third of row 1 already in m_next starts
    // output row 1.
    if ((r + 1) * th >= (o + 1) * sh) {
        emitRow(int(o));
        m_current.swap(m_next);
        std::fill(m_next.begin(), m_next.end(), 0.0f);
    }
}

unsigned char* PictureScaler::rowBuffer()
{
    if (m_image.isNull() || complete() || m_target != m_source)
        return nullptr;
    return m_image.scanLine(m_rowsIn);
}

void PictureScaler::emitRow(int y)
{
    if (y >= m_target.height())
        return;
    // Every output pixel gathers the area of (S/T)² source pixels.
    const float scale = float(double(m_target.width()) * double(m_target.height()) /
                              (double(m_source.width()) * double(m_source.height())));
    unsigned char* out = m_image.scanLine(y);
    for (size_t k = 0; k < m_current.size(); ++k)
        out[k] = static_cast<unsigned char>(std::clamp(m_current[k] * scale + 0.5f, 0.0f, 255.0f));
    m_rowsOut = y + 1;
}

QImage PictureScaler::take()
{
    // addRow counts no rows for an image that couldn't be allocated, so that case also ends in a
    // null image here.
    if (!complete() || m_rowsOut < m_target.height())
        return {};
    return std::move(m_image);
}

} // namespace parvel
