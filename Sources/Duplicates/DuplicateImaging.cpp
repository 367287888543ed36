// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicateDetector.h"

#include "Platform/Imaging/PictureReader.h"

#include <QBuffer>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace Qivo::DuplicateDetector {

namespace {

constexpr int printSide = 32;
constexpr int dctBlock = 8; // the 8x8 lowest frequencies, DC left out: 63 values
constexpr int colourGrid = 4;
constexpr int structureLength = dctBlock * dctBlock - 1;
constexpr int gridLength = colourGrid * colourGrid * 3;
// The picture's mean colour, weighed by how flat it is (see levelWeight).
constexpr int levelLength = 3;
constexpr int printLength = structureLength + gridLength + levelLength;
// The share of the print's length that structure (the DCT) and colour take.
// Colour weighs more: two shots of one kind of scene (a horizon, sky above)
// share their lowest frequencies, but rarely their colours.
constexpr float structureWeight = 0.6f;
constexpr float colourWeight = 0.8f;
// Each DCT coefficient enters as sign × |c|^0.7: the few largest (a horizon's
// vertical gradient) would otherwise make up nearly all of the print's
// length and hide the rest of the picture's structure.
constexpr float coefficientPower = 0.7f;
// Euclidean distance of two unit prints times this is the grouping's scale:
// calibrated on generated pictures so that resized and recompressed copies
// stay within 0.1, 2-5 % crops, bursts and brightness changes of 10 % within
// 0.4, and distinct shots of one scene and unrelated pictures with the same
// average hash beyond 0.4 (the threshold lies midway between the worst copy
// and the closest distinct picture).
constexpr float distanceScale = 0.88f;
// A picture is flat below both of these: the length of its structure part
// and the spread of its colour grid about each channel's mean. Made unit
// length, a flat picture's faint noise weighed as much as a photo's
// structure and its uniform colour grid said nothing but its hue's ratios,
// so black and white, navy and sky blue had one print. Photos lie well above.
constexpr double structureFloor = 100.0;
constexpr double gridFloor = 0.3;
// The mean colour counts only as far as a picture is flat, at this weight: a
// flat picture has nothing else to tell it from another, while a photo's
// brightness changes when it is edited and must not count.
constexpr float levelWeight = 3.5f;

// Sharpness is the Laplacian's variance relative to the picture's gradient
// energy: left absolute, it grew with contrast, so a copy made 10 % brighter
// looked sharper than its original (ln spread +0.17 to +0.19 against the
// 0.15 that counts) and was kept. A change of brightness or contrast scales
// both alike; blur takes the fine detail the Laplacian sees far more than the
// edges the gradient sees. Against the grey levels' own variance, clipped
// highlights of a brightened copy still read up to +0.09 sharper; against the
// gradient, copies 10 % brighter or darker or of 20 % more contrast stay
// within -0.06 to +0.05 on generated and real photographs, and blurred ones
// lose 0.26 to 1.5. The scale keeps ordinary photos' scores in the hundreds;
// the minimum keeps a nearly flat picture's noise from reading as sharp.
// Highlights a copy pushed to white hold no detail any more: their share is
// taken off, so a brightened copy, otherwise as sharp as its original within
// the measurement's noise, reads a little less sharp, as it is.
constexpr int clippedLevel = 250;
constexpr double sharpnessScale = 100.0;
constexpr double minimumGradientEnergy = 4.0;
constexpr double faceSharpnessAtHalf = 100.0;
// Overlapping detections a face needs. With 4, the cascade found faces in 7
// of 1078 generated pictures that hold none, each in one copy and not in its
// original (a darker, recompressed or burst copy), and the faces criterion,
// the heaviest, kept that copy; with 8 it found none. A face it misses only
// leaves the choice to sharpness.
constexpr int faceNeighbours = 8;

const char faceCascadePath[] = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

cv::Mat rgbMat(const QImage &rgb)
{
    // The QImage keeps the bytes; the Mat only looks at them.
    return cv::Mat(
        rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar *>(rgb.constBits()), size_t(rgb.bytesPerLine()));
}

cv::Mat greyMat(const QImage &grey)
{
    return cv::Mat(
        grey.height(), grey.width(), CV_8UC1, const_cast<uchar *>(grey.constBits()), size_t(grey.bytesPerLine()));
}

// Makes the values unit length; gives the length they had.
double normalise(float *values, int count)
{
    double sum = 0;
    for (int i = 0; i < count; ++i)
        sum += double(values[i]) * values[i];
    const double length = std::sqrt(sum);
    if (length <= 0)
        return 0;
    const float inverse = float(1.0 / length);
    for (int i = 0; i < count; ++i)
        values[i] *= inverse;
    return length;
}

struct Edges
{
    double laplacianVariance = 0; // population variance of the four-neighbour Laplacian
    double gradientEnergy = 0; // mean of (right - left)² + (below - above)²
    double clippedShare = 0; // of the pixels at the top of the grey scale
};

Edges edgesOf(const cv::Mat &grey)
{
    const int w = grey.cols;
    const int h = grey.rows;
    if (w < 3 || h < 3)
        return {};
    double sum = 0;
    double squares = 0;
    double gradient = 0;
    qint64 clipped = 0;
    for (int y = 1; y < h - 1; ++y) {
        const uchar *above = grey.ptr<uchar>(y - 1);
        const uchar *row = grey.ptr<uchar>(y);
        const uchar *below = grey.ptr<uchar>(y + 1);
        for (int x = 1; x < w - 1; ++x) {
            const double l = double(row[x - 1]) + row[x + 1] + above[x] + below[x] - 4.0 * row[x];
            sum += l;
            squares += l * l;
            const double gx = double(row[x + 1]) - row[x - 1];
            const double gy = double(below[x]) - above[x];
            gradient += gx * gx + gy * gy;
            clipped += row[x] >= clippedLevel ? 1 : 0;
        }
    }
    const double n = double(w - 2) * double(h - 2);
    const double mean = sum / n;
    return { squares / n - mean * mean, gradient / n, double(clipped) / n };
}

// The sharpness of a grey picture as `sharpness` reports it, for the whole
// picture and for a face inside it alike.
double relativeSharpness(const cv::Mat &grey)
{
    const Edges edges = edgesOf(grey);
    return edges.laplacianVariance * sharpnessScale * (1.0 - edges.clippedShare)
        / std::max(edges.gradientEnergy, minimumGradientEnergy);
}

// One face's score from what lies in its box: sharp, well exposed and near
// the middle of the picture scores high. Its sharpness is the picture's own
// measure, relative to the face's gradient: the Laplacian's variance alone
// grew with contrast, so a brighter or more contrasted copy's face read
// sharper where it was no sharper at all.
// Half the score at faceSharpnessAtHalf, a face a little softer than an
// ordinary photo as a whole.
float faceScoreOf(const cv::Mat &grey, const cv::Rect &box)
{
    const cv::Mat face = grey(box);
    const double sharpness = relativeSharpness(face);
    const double sharp = sharpness / (sharpness + faceSharpnessAtHalf);
    const double exposure = 1.0 - std::min(1.0, std::abs(cv::mean(face)[0] - 128.0) / 128.0);
    const double cx = box.x + box.width / 2.0 - grey.cols / 2.0;
    const double cy = box.y + box.height / 2.0 - grey.rows / 2.0;
    const double half = std::hypot(grey.cols / 2.0, grey.rows / 2.0);
    const double centring = 1.0 - std::min(1.0, std::hypot(cx, cy) / half);
    return float(std::clamp(0.5 * sharp + 0.25 * exposure + 0.25 * centring, 0.0, 1.0));
}

cv::CascadeClassifier *faceCascade()
{
    // One per thread: a cascade's detection is not safe to share.
    thread_local std::unique_ptr<cv::CascadeClassifier> cascade;
    thread_local bool tried = false;
    if (!tried) {
        tried = true;
        auto loaded = std::make_unique<cv::CascadeClassifier>();
        try {
            if (loaded->load(faceCascadePath))
                cascade = std::move(loaded);
        } catch (const cv::Exception &) {
        }
    }
    return cascade.get();
}

} // namespace

std::optional<QImage> thumbnail(const QByteArray &bytes, int maxPixels)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    Imaging::PictureReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > maxPixels || size.height() > maxPixels))
        reader.setScaledSize(size.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    if (image.width() > maxPixels || image.height() > maxPixels)
        image = image.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

std::optional<QByteArray> featurePrintData(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    std::vector<float> values(printLength, 0.0f);
    try {
        cv::Mat small;
        cv::resize(greyMat(grey), small, cv::Size(printSide, printSide), 0, 0, cv::INTER_AREA);
        cv::Mat floats;
        small.convertTo(floats, CV_32F);
        cv::Mat frequencies;
        cv::dct(floats, frequencies);
        int k = 0;
        for (int y = 0; y < dctBlock; ++y) {
            for (int x = 0; x < dctBlock; ++x) {
                if (x == 0 && y == 0)
                    continue;
                const float c = frequencies.at<float>(y, x);
                values[k++] = std::copysign(std::pow(std::abs(c), coefficientPower), c);
            }
        }
        cv::Mat grid;
        cv::resize(rgbMat(rgb), grid, cv::Size(colourGrid, colourGrid), 0, 0, cv::INTER_AREA);
        for (int y = 0; y < colourGrid; ++y) {
            for (int x = 0; x < colourGrid; ++x) {
                const auto pixel = grid.at<cv::Vec3b>(y, x);
                for (int c = 0; c < 3; ++c)
                    values[k++] = pixel[c] / 255.0f;
            }
        }
    } catch (const cv::Exception &) {
        return std::nullopt;
    }
    constexpr int structure = structureLength;
    constexpr int grid = structure + gridLength;
    // The colour grid about its own mean: left as it is, every grid is a
    // vector of positive values, and any two of them point nearly the same
    // way once made unit length, whatever their colours. A brightness change
    // scales the centred grid and so still vanishes in the normalisation.
    double mean[3] = {};
    for (int i = structure; i < grid; ++i)
        mean[(i - structure) % 3] += values[i];
    for (double &m : mean)
        m /= gridLength / 3;
    double spread = 0;
    for (int i = structure; i < grid; ++i)
        spread += std::pow(values[i] - mean[(i - structure) % 3], 2);
    const double overall = (mean[0] + mean[1] + mean[2]) / 3;
    for (int i = structure; i < grid; ++i)
        values[i] -= float(overall);
    const double structureSize = normalise(values.data(), structure);
    normalise(values.data() + structure, gridLength);
    for (int i = 0; i < grid; ++i)
        values[i] *= i < structure ? structureWeight : colourWeight;
    normalise(values.data(), grid);
    // How far the picture is from flat: 1 for any photo, which leaves its
    // print as it was; a flat one's shape and hue shrink to its faint noise
    // and its mean colour takes their place.
    const float texture = float(std::min(1.0, std::max(structureSize / structureFloor, std::sqrt(spread) / gridFloor)));
    for (int i = 0; i < grid; ++i)
        values[i] *= texture;
    for (int c = 0; c < levelLength; ++c)
        values[grid + c] = float(mean[c]) * levelWeight * (1.0f - texture);
    return QByteArray(reinterpret_cast<const char *>(values.data()), qsizetype(values.size() * sizeof(float)));
}

std::optional<std::vector<float>> restorePrint(const QByteArray &print)
{
    if (print.size() != qsizetype(printLength * sizeof(float)))
        return std::nullopt;
    std::vector<float> values(printLength);
    std::memcpy(values.data(), print.constData(), size_t(print.size()));
    for (float v : values) {
        if (!std::isfinite(v))
            return std::nullopt;
    }
    return values;
}

float printDistance(const std::vector<float> &a, const std::vector<float> &b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const double d = double(a[i]) - b[i];
        sum += d * d;
    }
    return float(std::sqrt(sum)) * distanceScale;
}

std::optional<float> printDistance(const QByteArray &a, const QByteArray &b)
{
    const auto first = restorePrint(a);
    const auto second = restorePrint(b);
    if (!first || !second)
        return std::nullopt;
    return printDistance(*first, *second);
}

quint64 averageHash(const QImage &image)
{
    if (image.isNull())
        return 0;
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    cv::Mat small;
    try {
        cv::resize(greyMat(grey), small, cv::Size(8, 8), 0, 0, cv::INTER_AREA);
    } catch (const cv::Exception &) {
        return 0;
    }
    int sum = 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x)
            sum += small.at<uchar>(y, x);
    }
    const int mean = sum / 64;
    quint64 hash = 0;
    for (int i = 0; i < 64; ++i) {
        if (small.at<uchar>(i / 8, i % 8) >= mean)
            hash |= quint64(1) << i;
    }
    return hash;
}

std::optional<DuplicateSignature> makeSignature(const QByteArray &bytes)
{
    const auto image = thumbnail(bytes, featureScale);
    if (!image)
        return std::nullopt;
    DuplicateSignature signature;
    signature.print = featurePrintData(*image);
    signature.hash = averageHash(*image);
    return signature;
}

float sharpness(const QImage &image)
{
    if (image.width() < 3 || image.height() < 3)
        return 0;
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    cv::Mat half;
    try {
        cv::resize(greyMat(grey), half, cv::Size(std::max(3, grey.width() / 2), std::max(3, grey.height() / 2)), 0, 0,
            cv::INTER_AREA);
    } catch (const cv::Exception &) {
        return 0;
    }
    return float(relativeSharpness(half));
}

float faceScore(const QImage &image, const QRect &box)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const QRect inside = box & grey.rect();
    if (inside.width() < 3 || inside.height() < 3)
        return 0;
    return faceScoreOf(greyMat(grey), cv::Rect(inside.x(), inside.y(), inside.width(), inside.height()));
}

std::optional<DuplicateQuality> measureQuality(const QByteArray &bytes)
{
    auto image = thumbnail(bytes, qualityScale);
    if (!image)
        return std::nullopt;
    // Every member is measured at one size: a small copy (a picture saved
    // from a message, a halved one) measured at its own size packs its
    // detail into fewer pixels and read sharper than its original, and was
    // kept over it for sharpness. Scaled up, what it lacks reads as the
    // softness it is.
    const int longSide = std::max(image->width(), image->height());
    if (longSide < qualityScale && image->width() >= 3 && image->height() >= 3)
        *image = image->scaled(qualityScale, qualityScale, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    DuplicateQuality quality;
    quality.sharpness = sharpness(*image);
    if (cv::CascadeClassifier *cascade = faceCascade()) {
        const QImage grey = image->convertToFormat(QImage::Format_Grayscale8);
        const cv::Mat mat = greyMat(grey);
        std::vector<cv::Rect> faces;
        try {
            cascade->detectMultiScale(mat, faces, 1.1, faceNeighbours, 0, cv::Size(24, 24));
        } catch (const cv::Exception &) {
            faces.clear();
        }
        for (const cv::Rect &box : faces) {
            const cv::Rect inside = box & cv::Rect(0, 0, mat.cols, mat.rows);
            if (inside.area() <= 0)
                continue;
            const float score = faceScoreOf(mat, inside);
            quality.faces = quality.faces ? std::min(*quality.faces, score) : score;
        }
    }
    return quality;
}

} // namespace Qivo::DuplicateDetector
