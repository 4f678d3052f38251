#include "support/pictures.h"

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <stdexcept>

#include "media/picture.h"

namespace quill::testing {

cv::Mat photo_like(int width, int height, unsigned seed) {
    cv::RNG random(seed);
    cv::Mat coarse(6, 8, CV_8UC3);
    random.fill(coarse, cv::RNG::UNIFORM, 0, 256);
    cv::Mat picture;
    cv::resize(coarse, picture, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    cv::Mat detail(height, width, CV_8UC3);
    random.fill(detail, cv::RNG::NORMAL, 0, 12);
    cv::GaussianBlur(detail, detail, cv::Size(3, 3), 0);
    cv::add(picture, detail, picture, cv::noArray(), CV_8UC3);
    return picture;
}

void write_picture(const std::filesystem::path& path, const cv::Mat& pixels, int jpeg_quality) {
    if (!cv::imwrite(path.string(), pixels, {cv::IMWRITE_JPEG_QUALITY, jpeg_quality})) {
        throw std::runtime_error("Cannot write " + path.string());
    }
}

void write_exif(const std::filesystem::path& path, const std::vector<ExifEntry>& entries) {
    init_imaging();
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    Exiv2::ExifData exif;
    for (const ExifEntry& entry : entries) {
        Exiv2::Value::AutoPtr value = Exiv2::Value::create(entry.type);
        if (value->read(entry.text) != 0) throw std::runtime_error("Bad EXIF value " + entry.text);
        exif.add(Exiv2::ExifKey(entry.key), value.get());
    }
    image->setExifData(exif);
    image->writeMetadata();
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream input(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << input.rdbuf();
    return bytes.str();
}

}  // namespace quill::testing
