#include "tool/disk_picture.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <vector>

#include "tool/cut_plan.h"
#include "tool/hex_text.h"
#include "tool/name_display.h"
#include "tool/region_read.h"
#include "tool/sector_marks.h"

namespace d88 {

namespace {

// tenths(value), appended to `out`.
void appendTenths(std::string& out, double value) {
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);
  // Beyond 2^60 (or not a number) printf does it; the picture has none.
  if (!std::isfinite(value) || exponent > 60) {
    char text[400];
    std::snprintf(text, sizeof text, "%.1f", value);
    out += text;
    return;
  }
  // value = m * 2^e exactly, m < 2^53; ten times it, 10 m < 2^57, is then
  // cut at the binary point and rounded half to even as printf rounds.
  const auto m = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  const int e = exponent - 53;
  std::uint64_t scaled = 10 * m;
  if (e >= 0) {
    scaled <<= e;
  } else if (e <= -64) {
    scaled = 0;  // under a hundredth of the smallest tenth's half
  } else {
    const std::uint64_t low = scaled & ((std::uint64_t{1} << -e) - 1);
    const std::uint64_t half = std::uint64_t{1} << (-e - 1);
    scaled >>= -e;
    if (low > half || (low == half && (scaled & 1) != 0)) ++scaled;
  }
  if (std::signbit(value)) out += '-';
  char digits[24];
  const auto end =
      std::to_chars(digits, digits + sizeof digits, scaled / 10).ptr;
  out.append(digits, end);
  out += '.';
  out += static_cast<char>('0' + scaled % 10);
}

}  // namespace

std::string tenths(double value) {
  std::string text;
  appendTenths(text, value);
  return text;
}

namespace {

// A track of more records than this is drawn as one band: one by one they
// would be too thin to see, and too many to keep the document small.
constexpr std::int32_t kMaxDrawnRecords = 64;
// Once the document is this long, the records of later tracks are drawn as
// bands too: a track of kMaxDrawnRecords records with every mark takes
// some 40 KB, the bands of every track and the legend 70 KB more, so that
// no picture passes 2 MiB.
constexpr std::size_t kMostRecordDrawingBytes = std::size_t{1800} << 10;
// The most records the picture reads in all; tracks after that are drawn
// as not read (crafted files can ask for hundreds of millions).
constexpr std::size_t kRecordBudget = std::size_t{1} << 20;
// Cylinders drawn: at least a 2D disk's 40, at most what the table holds.
constexpr std::int32_t kMinCylinders = 40;
constexpr std::int32_t kMaxCylinders = kTrackSlots / 2;

// The ten files' colours, Paul Tol's "muted" scheme and one more blue: they
// stay apart for the common kinds of colour blindness. Sectors of no file
// are a neutral grey.
constexpr std::array<const char*, 10> kFileColours = {
    "#CC6677", "#332288", "#DDCC77", "#117733", "#88CCEE",
    "#882255", "#44AA99", "#999933", "#AA4499", "#6699CC"};
constexpr const char* kNeutral = "#D4D4D4";

constexpr double kDiscRadius = 285;
// The inner cylinders keep room around the hub, as on a disk.
constexpr double kHubRadius = 110;
constexpr double kTop = 70;  // below the title
constexpr double kWidth = 1200;
constexpr std::array<double, 2> kCentreX = {300, 900};
constexpr double kCentreY = kTop + kDiscRadius + 10;

// `text` (valid UTF-8) as XML character data or an attribute value. The
// characters XML forbids even as references (the C0 controls but for tab,
// line feed and carriage return; U+FFFE and U+FFFF) become U+FFFD.
void appendXml(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const auto b = static_cast<unsigned char>(ch);
    if ((b < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') ||
        (b == 0xEF && text.substr(i + 1, 1) == "\xBF" && i + 2 < text.size() &&
         (text[i + 2] == '\xBE' || text[i + 2] == '\xBF'))) {
      out += "\xEF\xBF\xBD";
      if (b == 0xEF) i += 2;
      continue;
    }
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += ch;
    }
  }
}

std::string xml(std::string_view text) {
  std::string out;
  appendXml(out, text);
  return out;
}

std::string num(double value) { return tenths(value); }

struct Point {
  double x, y;
};

Point onCircle(std::int32_t head, double radius, double turns) {
  const double angle = 2 * std::numbers::pi * turns - std::numbers::pi / 2;
  return {kCentreX[static_cast<std::size_t>(head)] + radius * std::cos(angle),
          kCentreY + radius * std::sin(angle)};
}

// Appends the outline of the part of a ring from `from` to `to` (in turns,
// 0 at the top, clockwise) between two radii.
void appendRingPart(std::string& out, std::int32_t head, double inner,
                    double outer, double from, double to) {
  if (to - from >= 0.999) {
    // A whole ring: two half rings, each an arc the format can draw.
    appendRingPart(out, head, inner, outer, from, from + 0.5);
    appendRingPart(out, head, inner, outer, from + 0.5, from + 1);
    return;
  }
  const Point a = onCircle(head, outer, from), b = onCircle(head, outer, to);
  const Point c = onCircle(head, inner, to), d = onCircle(head, inner, from);
  const char large = to - from > 0.5 ? '1' : '0';
  auto pair = [&out](double x, char between, double y) {
    appendTenths(out, x);
    out += between;
    appendTenths(out, y);
  };
  out += 'M';
  pair(a.x, ' ', a.y);
  out += 'A';
  pair(outer, ' ', outer);
  out += " 0 ";
  out += large;
  out += " 1 ";
  pair(b.x, ' ', b.y);
  out += 'L';
  pair(c.x, ' ', c.y);
  out += 'A';
  pair(inner, ' ', inner);
  out += " 0 ";
  out += large;
  out += " 0 ";
  pair(d.x, ' ', d.y);
  out += 'Z';
}

std::string ringPart(std::int32_t head, double inner, double outer, double from,
                     double to) {
  std::string out;
  appendRingPart(out, head, inner, outer, from, to);
  return out;
}

// What the plan makes of the disk: for each file, how its region reads, the
// data positions of the sectors it reads, and where it stops for want of a
// sector.
struct PlanPicture {
  std::vector<CutTarget> targets;
  std::vector<RegionRead> reads;
  std::map<std::int64_t, std::size_t> fileAt;  // data position -> file
  std::vector<std::pair<SectorAddress, std::size_t>> gaps;
};

PlanPicture planPicture(D88Reader& reader) {
  PlanPicture plan;
  plan.targets = extractionPlan();
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(kTransferBufferSize));
  for (std::size_t f = 0; f < plan.targets.size(); ++f) {
    const Region& region = plan.targets[f].region;
    plan.reads.push_back(readRegion(reader, region, buffer.data()));
    // The same search, sector by sector, for where each one lies.
    forEachRegionSector(reader, region, [&](const RunSector& sector) {
      if (!sector.place) {
        plan.gaps.emplace_back(sector.at, f);
        return false;
      }
      plan.fileAt.emplace(sector.place->dataPosition, f);
      // A short sector ends the run there.
      return sector.place->header.dataLength >= kSectorBytes;
    });
  }
  return plan;
}

std::string legendText(const CutTarget& target, const RegionRead& read) {
  switch (read.outcome) {
    case RegionRead::Outcome::kComplete:
      return target.name + ": complete, " +
             std::to_string(target.region.length) + " bytes";
    case RegionRead::Outcome::kPartial:
      return target.name + ": partial, " + std::to_string(read.fromDisk) +
             " of " + std::to_string(target.region.length) +
             " bytes from the disk (stops at " + sectorText(read.stop) + ")";
    case RegionRead::Outcome::kMissing:
      return target.name + ": missing, " + sectorText(target.region.start) +
             " is not on the disk";
    case RegionRead::Outcome::kReadError:
      return target.name + ": unreadable (read error)";
  }
  return target.name;
}

}  // namespace

ReadResult<std::string> drawDisk(D88Reader& reader, std::int32_t image,
                                 std::string_view path,
                                 const std::set<std::int64_t>& outlined) {
  // What cannot be read of the tracks and the plan's regions is drawn as
  // such; an image header that cannot be read leaves nothing to draw.
  ReadResult<bool> selected = reader.loadImage(image);
  PlanPicture plan;
  if (image == 0) plan = planPicture(reader);
  ReadResult<bool> again = reader.loadImage(image);
  if (!selected.failed()) selected = std::move(again);

  std::int32_t lastTrack = -1;
  for (std::int32_t t = 0; t < kTrackSlots; ++t) {
    if (reader.trackOffset(t) != 0) lastTrack = t;
  }
  const std::int32_t cylinders =
      std::clamp(lastTrack / 2 + 1, kMinCylinders, kMaxCylinders);
  const double ringWidth = (kDiscRadius - kHubRadius) / cylinders;
  const double legendTop = kCentreY + kDiscRadius + 30;
  const double height = legendTop + 6 * 20 + 40;

  std::string svg;
  svg.reserve(256 * 1024);
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) +
         "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(kWidth) +
         " " + num(height) +
         "\" font-family=\"sans-serif\" font-size=\"13\" role=\"img\">\n";
  const std::string name = displayName(reader.diskName(), true);
  const std::string about =
      "image " + std::to_string(image) + ": disk \"" + name + "\", media 0x" +
      hexByte(std::max(reader.mediaType(), 0)).substr(2) + " (" +
      mediaName(reader.mediaType()) + "), write protection 0x" +
      hexByte(std::max(reader.writeProtection(), 0)).substr(2) + " (" +
      writeProtectionName(reader.writeProtection()) + ")";
  const std::string title = displayPath(path, true) + ", " + about;
  svg += "<title>" + xml(title) + "</title>\n";
  svg +=
      "<style>"
      "path{stroke:#fff;stroke-width:.4}"
      // Black, a colour no file has: an error is never read as a file.
      ".m-error{stroke:#000;stroke-width:2.2}"
      ".m-deleted{stroke:#000;stroke-width:1;stroke-dasharray:2 1.5}"
      ".m-density{fill-opacity:.5}"
      ".m-length{stroke:#000;stroke-width:1;stroke-dasharray:.6 1.2}"
      ".gap{fill:none;stroke-width:1.6;stroke-dasharray:3 2}"
      ".faint{fill:#F2F2F2;stroke:none}"
      ".band{stroke:#555;stroke-width:.6}"
      ".changed{stroke:#D0F;stroke-width:2.6}"
      "text{fill:#222}"
      ".ring{font-size:9px;paint-order:stroke;stroke:#fff;stroke-width:2.5}"
      "</style>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#FFF\"/>\n";
  svg += "<text x=\"20\" y=\"28\" font-size=\"16\" font-weight=\"bold\">" +
         xml(displayPath(path, true)) + "</text>\n";
  svg += "<text x=\"20\" y=\"50\">" +
         xml(about + (image == 0 ? "" : "; d88cut cuts image 0 only")) +
         "</text>\n";
  for (std::int32_t head = 0; head < 2; ++head) {
    svg += "<text x=\"" + num(kCentreX[static_cast<std::size_t>(head)]) +
           "\" y=\"" + num(kTop) + "\" text-anchor=\"middle\">side " +
           std::to_string(head) + " (head " + std::to_string(head) +
           "), cylinder 0 outside</text>\n";
  }

  std::vector<SectorHeader> headers(static_cast<std::size_t>(kMaxTrackRecords));
  std::size_t recordsRead = 0;
  for (std::int32_t t = 0; t < 2 * cylinders; ++t) {
    const std::int32_t c = cylinderOfTrack(t), head = headOfTrack(t);
    const double outer = kDiscRadius - c * ringWidth;
    const double inner = outer - ringWidth * 0.88;
    const std::string track = "data-track=\"" + std::to_string(t) + "\"";
    // The plan's gaps on this track, drawn after its records.
    std::vector<std::pair<SectorAddress, std::size_t>> gaps;
    for (const auto& gap : plan.gaps) {
      if (gap.first.track == t) gaps.push_back(gap);
    }
    auto faint = [&](const std::string& why) {
      svg += "<path class=\"faint\" " + track + " d=\"" +
             ringPart(head, inner, outer, 0, 1) + "\"><title>track " +
             std::to_string(t) + ": " + xml(why) + "</title></path>\n";
    };
    std::int32_t count = 0;
    const std::optional<std::int64_t> start = reader.trackPosition(t);
    if (reader.trackOffset(t) == 0) {
      faint("absent");
    } else if (!start) {
      faint("its table entry is past the image size: d88cut ignores it");
    } else if (recordsRead >= kRecordBudget) {
      faint("not read: the picture has read its most records");
    } else {
      count =
          reader.readTrackHeaders(t, headers.data(), kMaxTrackRecords).value;
      recordsRead += static_cast<std::size_t>(count);
      if (count == 0) faint("no record can be read there");
    }
    if (count > kMaxDrawnRecords ||
        (count > 0 && svg.size() >= kMostRecordDrawingBytes)) {
      svg += "<path class=\"band\" fill=\"" + std::string(kNeutral) + "\" " +
             track + " data-records=\"" + std::to_string(count) + "\" d=\"" +
             ringPart(head, inner, outer, 0, 1) + "\"><title>track " +
             std::to_string(t) + ": " + std::to_string(count) +
             (count > kMaxDrawnRecords
                  ? " records, too many to draw one by one"
                  : " records, not drawn one by one: the picture has reached "
                    "its size") +
             "</title></path>\n";
      count = 0;  // drawn
    }
    const auto slots =
        static_cast<double>(count) + static_cast<double>(gaps.size());
    std::int64_t position = start.value_or(0);
    for (std::int32_t k = 0; k < count; ++k) {
      const SectorHeader& h = headers[static_cast<std::size_t>(k)];
      const std::int64_t data = position + kSectorHeaderSize;
      position = data + h.dataLength;
      const auto file = plan.fileAt.find(data);
      const bool ofFile = file != plan.fileAt.end();
      const bool marked = isMarked(h);
      const double gap = slots > 1 ? 0.06 / slots : 0;
      // Written straight into the document: a picture has tens of
      // thousands of these.
      auto number = [&svg](std::int32_t value) {
        char digits[12];
        const auto end =
            std::to_chars(digits, digits + sizeof digits, value).ptr;
        svg.append(digits, end);
      };
      svg += "<path";
      const std::size_t classStart = svg.size();
      if (hasErrorStatus(h)) svg += " m-error";
      if (hasDeletedMark(h)) svg += " m-deleted";
      if (h.density != 0) svg += " m-density";
      if (lengthDiffers(h)) svg += " m-length";
      if (outlined.count(data) != 0) svg += " changed";
      if (svg.size() > classStart) {
        // " m-error m-deleted" -> " class=\"m-error m-deleted\""
        svg.replace(classStart, 1, " class=\"");
        svg += '"';
      }
      svg += " fill=\"";
      svg += ofFile ? kFileColours[file->second % 10] : kNeutral;
      svg += "\" ";
      svg += track;
      svg += " data-c=\"";
      number(h.id.c);
      svg += "\" data-h=\"";
      number(h.id.h);
      svg += "\" data-r=\"";
      number(h.id.r);
      svg += "\" data-n=\"";
      number(h.id.n);
      svg += "\" data-file=\"";
      if (ofFile) svg += plan.targets[file->second].name;
      svg += "\" data-marks=\"";
      if (marked) svg += markCodes(h);
      svg += "\" d=\"";
      appendRingPart(svg, head, inner, outer, k / slots + gap,
                     (k + 1) / slots - gap);
      // The title's texts are digits and the vocabulary's words but for
      // the file's name, which is one of the plan's: nothing to escape
      // there, but the name goes through the escaping all the same.
      svg += "\"><title>T";
      number(t);
      svg += " C";
      number(h.id.c);
      svg += " H";
      number(h.id.h);
      svg += " R";
      number(h.id.r);
      svg += " N";
      number(h.id.n);
      svg += ", ";
      number(h.dataLength);
      svg += " bytes";
      if (ofFile) {
        svg += ", ";
        appendXml(svg, plan.targets[file->second].name);
      } else {
        svg += ", no file";
      }
      if (marked) {
        svg += "; ";
        appendMarkWords(svg, h, ", ");
      }
      svg += "</title></path>\n";
    }
    for (std::size_t g = 0; g < gaps.size(); ++g) {
      const auto& [at, f] = gaps[g];
      const double k = static_cast<double>(count) + static_cast<double>(g);
      svg += "<path class=\"gap\" stroke=\"" +
             std::string(kFileColours[f % 10]) + "\" " + track + " data-c=\"" +
             std::to_string(at.c) + "\" data-h=\"" + std::to_string(at.h) +
             "\" data-r=\"" + std::to_string(at.r) + "\" data-n=\"" +
             std::to_string(at.n) + "\" data-file=\"" + plan.targets[f].name +
             "\" data-marks=\"missing\" d=\"" +
             ringPart(head, inner, outer, k / slots, (k + 1) / slots) +
             "\"><title>" +
             xml(sectorText(at) + " N" + std::to_string(at.n) +
                 ": not on the disk; " + plan.targets[f].name + " stops here") +
             "</title></path>\n";
    }
  }

  // Track numbers on the rings, every tenth cylinder, at the top of each
  // side, with a halo that keeps them legible over the sectors.
  for (std::int32_t c = 0; c < cylinders; c += 10) {
    for (std::int32_t head = 0; head < 2; ++head) {
      const Point at = onCircle(head, kDiscRadius - (c + 0.44) * ringWidth, 0);
      svg += "<text class=\"ring\" x=\"" + num(at.x) + "\" y=\"" + num(at.y) +
             "\" text-anchor=\"middle\" dy=\".35em\">T" +
             std::to_string(2 * c + head) + "</text>\n";
    }
  }

  // The legend: each file's colour and state, then what the marks look
  // like.
  for (std::size_t f = 0; f < plan.targets.size(); ++f) {
    const double x = 20 + static_cast<double>(f / 5) * 590;
    const double y = legendTop + static_cast<double>(f % 5) * 20;
    svg += "<rect x=\"" + num(x) + "\" y=\"" + num(y - 11) +
           "\" width=\"14\" height=\"14\" fill=\"" + kFileColours[f] +
           "\"/><text x=\"" + num(x + 20) + "\" y=\"" + num(y) + "\">" +
           xml(legendText(plan.targets[f], plan.reads[f])) + "</text>\n";
  }
  const double marksY = legendTop + (image == 0 ? 5 : 0) * 20 + 6;
  const std::string files =
      image == 0 ? "grey: a sector of no file; " : "grey: a record; ";
  svg += "<text x=\"20\" y=\"" + num(marksY) + "\">" +
         xml(files +
             "faint: no records; dashed part: a sector the file needs that "
             "is not there") +
         "</text>\n";
  svg += "<text x=\"20\" y=\"" + num(marksY + 18) + "\">" +
         xml(std::string("marks: thick black outline, an error status; "
                         "dashed outline, deleted data; pale, single density; "
                         "dotted outline, an odd data length") +
             (outlined.empty() ? ""
                               : "; thick violet outline, a sector that "
                                 "differs")) +
         "</text>\n";
  svg += "</svg>\n";
  return {std::move(svg), std::move(selected.failure)};
}

}  // namespace d88
