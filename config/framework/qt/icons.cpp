#include "config/framework/qt/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>
#include <functional>
#include <map>

namespace framework::qt {
namespace {

// Every picture is drawn on a grid of 32 by 32 units and scaled to the size asked for, so the small
// sizes of tabs and buttons are drawn, not shrunk from a bitmap.
using Drawing = std::function<void(QPainter&)>;

const QColor kOutline(52, 62, 77);
const QColor kPaper(250, 250, 246);
const QColor kBlue(46, 117, 196);
const QColor kLightBlue(160, 200, 238);
const QColor kGreen(46, 160, 67);
const QColor kRed(205, 52, 45);
const QColor kAmber(238, 170, 36);
const QColor kGrey(150, 156, 166);
const QColor kFolder(236, 188, 76);

QPen Outline(qreal width = 1.6) {
    QPen pen(kOutline, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

// A sheet of paper with a folded corner, lines of text on it.
void Document(QPainter& p, QRectF r, int lines) {
    QPainterPath sheet;
    const qreal fold = r.width() * 0.3;
    sheet.moveTo(r.left(), r.top());
    sheet.lineTo(r.right() - fold, r.top());
    sheet.lineTo(r.right(), r.top() + fold);
    sheet.lineTo(r.right(), r.bottom());
    sheet.lineTo(r.left(), r.bottom());
    sheet.closeSubpath();
    p.setPen(Outline());
    p.setBrush(kPaper);
    p.drawPath(sheet);
    p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
    p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
    p.setPen(QPen(kGrey, 1.6, Qt::SolidLine, Qt::RoundCap));
    const qreal gap = (r.height() - fold - 4) / (lines + 1);
    for (int i = 1; i <= lines; ++i) {
        const qreal y = r.top() + fold + 2 + gap * i;
        p.drawLine(QPointF(r.left() + 3, y), QPointF(r.right() - 3 - (i % 2) * 3, y));
    }
}

// A round badge in a corner (status marks on top of a picture).
void Badge(QPainter& p, QPointF centre, QColor colour) {
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(colour);
    p.drawEllipse(centre, 7, 7);
}

void Monitor(QPainter& p) {  // the application: a screen with a pulse line
    p.setPen(Outline());
    p.setBrush(kOutline);
    p.drawRect(QRectF(12, 24, 8, 3));
    p.drawRoundedRect(QRectF(8, 27, 16, 2.5), 1, 1);
    p.setBrush(kBlue);
    p.drawRoundedRect(QRectF(3, 4, 26, 20), 2.5, 2.5);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPolygonF pulse{{6, 15}, {11, 15}, {13.5, 9}, {17, 20}, {19.5, 13}, {21, 15}, {26, 15}};
    p.drawPolyline(pulse);
}

void Reports(QPainter& p) {  // web reports: a page with a bar chart
    Document(p, QRectF(6, 3, 20, 26), 0);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawRect(QRectF(10, 18, 3, 7));
    p.setBrush(kGreen);
    p.drawRect(QRectF(14.5, 13, 3, 12));
    p.setBrush(kAmber);
    p.drawRect(QRectF(19, 16, 3, 9));
}

void Start(QPainter& p) {  // start the service
    p.setPen(QPen(kGreen.darker(140), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(kGreen);
    p.drawPolygon(QPolygonF{{9, 5}, {27, 16}, {9, 27}});
}

void Stop(QPainter& p) {  // stop the service
    p.setPen(QPen(kRed.darker(140), 1.6));
    p.setBrush(kRed);
    p.drawRoundedRect(QRectF(7, 7, 18, 18), 2.5, 2.5);
}

void LogFile(QPainter& p) {  // a text log file
    Document(p, QRectF(6, 3, 20, 26), 5);
}

void Gear(QPainter& p, QPointF c, qreal outer, QColor colour) {
    QPainterPath gear;
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        const qreal angle = i * 3.14159265 / teeth;
        const qreal radius = (i % 2 == 0) ? outer : outer * 0.78;
        for (int side = -1; side <= 1; side += 2) {
            const qreal a = angle + side * 3.14159265 / teeth / 2.6;
            QPointF point(c.x() + radius * std::cos(a), c.y() + radius * std::sin(a));
            if (gear.elementCount() == 0)
                gear.moveTo(point);
            else
                gear.lineTo(point);
        }
    }
    gear.closeSubpath();
    gear.addEllipse(c, outer * 0.32, outer * 0.32);
    gear.setFillRule(Qt::OddEvenFill);
    p.setPen(Outline(1.3));
    p.setBrush(colour);
    p.drawPath(gear);
}

void Services(QPainter& p) {  // service monitoring: a gear with a running mark
    Gear(p, QPointF(14, 15), 12, kGrey.lighter(115));
    Badge(p, QPointF(24, 24), kGreen);
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF{{20.5, 24}, {23, 26.5}, {27.5, 21.5}});
}

void Printer(QPainter& p) {  // printers and their queues
    p.setPen(Outline());
    p.setBrush(kPaper);
    p.drawRect(QRectF(9, 3, 14, 9));
    p.setBrush(kGrey.lighter(120));
    p.drawRoundedRect(QRectF(3, 11, 26, 12), 2.5, 2.5);
    p.setBrush(kPaper);
    p.drawRect(QRectF(9, 19, 14, 10));
    p.setPen(QPen(kGrey, 1.4));
    p.drawLine(QPointF(12, 23), QPointF(20, 23));
    p.drawLine(QPointF(12, 26), QPointF(18, 26));
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(QPointF(25, 15), 1.6, 1.6);
}

void Folder(QPainter& p) {  // files and directories
    p.setPen(Outline());
    p.setBrush(kFolder.darker(110));
    QPainterPath back;
    back.moveTo(3, 8);
    back.lineTo(3, 5);
    back.lineTo(12, 5);
    back.lineTo(14.5, 8);
    back.lineTo(29, 8);
    back.lineTo(29, 26);
    back.lineTo(3, 26);
    back.closeSubpath();
    p.drawPath(back);
    Document(p, QRectF(8, 7, 15, 13), 2);
    p.setPen(Outline());
    p.setBrush(kFolder);
    p.drawPolygon(QPolygonF{{3, 13}, {29, 13}, {29, 26}, {3, 26}});
}

void Disk(QPainter& p) {  // disk space: a drive with a fill gauge
    p.setPen(Outline());
    p.setBrush(kGrey.lighter(125));
    p.drawRoundedRect(QRectF(3, 9, 26, 15), 3, 3);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(6, 13, 15, 7), 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(kAmber);
    p.drawRect(QRectF(7, 14, 10, 5));
    p.setBrush(kGreen);
    p.drawEllipse(QPointF(25, 16.5), 1.8, 1.8);
}

void EventLog(QPainter& p) {  // event logs: a list of records with type marks
    p.setPen(Outline());
    p.setBrush(kPaper);
    p.drawRoundedRect(QRectF(4, 4, 24, 24), 2.5, 2.5);
    const QColor marks[] = {kRed, kAmber, kBlue, kBlue};
    for (int i = 0; i < 4; ++i) {
        const qreal y = 9 + i * 5.3;
        p.setPen(Qt::NoPen);
        p.setBrush(marks[i]);
        p.drawEllipse(QPointF(9, y), 1.9, 1.9);
        p.setPen(QPen(kGrey, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(13, y), QPointF(i % 2 ? 21 : 24, y));
    }
}

void EventsAndFiles(QPainter& p) {  // the event logs and log files page
    p.save();
    p.translate(-2, -1);
    p.scale(0.85, 0.85);
    EventLog(p);
    p.restore();
    Document(p, QRectF(16, 12, 13, 17), 3);
}

void Chart(QPainter& p) {  // performance: a rising line over a grid
    p.setPen(Outline());
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(3, 4, 26, 24), 2.5, 2.5);
    p.setPen(QPen(kLightBlue, 1));
    for (int y : {10, 16, 22}) p.drawLine(QPointF(5, y), QPointF(27, y));
    p.setPen(QPen(kBlue, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF{{6, 23}, {11, 17}, {15, 20}, {20, 11}, {26, 8}});
}

void Logging(QPainter& p) {  // logging: a page being written on
    Document(p, QRectF(4, 3, 19, 25), 4);
    p.save();
    p.translate(22, 17);
    p.rotate(45);
    p.setPen(Outline(1.3));
    p.setBrush(kAmber);
    p.drawRect(QRectF(-2.5, -10, 5, 15));
    p.setBrush(kPaper);
    p.drawPolygon(QPolygonF{{-2.5, 5}, {2.5, 5}, {0, 10}});
    p.setBrush(kRed);
    p.drawRect(QRectF(-2.5, -12, 5, 2.5));
    p.restore();
}

void Bell(QPainter& p) {  // alerting
    p.setPen(Outline());
    p.setBrush(kAmber);
    QPainterPath bell;
    bell.moveTo(6, 23);
    bell.cubicTo(9, 20, 8, 16, 9, 12);
    bell.cubicTo(10, 6, 22, 6, 23, 12);
    bell.cubicTo(24, 16, 23, 20, 26, 23);
    bell.closeSubpath();
    p.drawPath(bell);
    p.drawEllipse(QPointF(16, 5.5), 1.8, 1.8);
    p.drawEllipse(QRectF(13.5, 23, 5, 4));
    p.setBrush(kAmber.darker(115));
    p.drawRoundedRect(QRectF(5, 22, 22, 2.6), 1.3, 1.3);
}

void Settings(QPainter& p) {  // settings: three sliders
    p.setPen(Outline());
    p.setBrush(kPaper);
    p.drawRoundedRect(QRectF(3, 4, 26, 24), 2.5, 2.5);
    const qreal knobs[] = {20, 11, 16};
    for (int i = 0; i < 3; ++i) {
        const qreal y = 10 + i * 6;
        p.setPen(QPen(kGrey, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(7, y), QPointF(25, y));
        p.setPen(Outline(1.2));
        p.setBrush(kBlue);
        p.drawEllipse(QPointF(knobs[i], y), 2.6, 2.6);
    }
}

void Sign(QPainter& p, QColor colour, bool plus) {  // include (+) and exclude (-) keywords
    p.setPen(QPen(colour.darker(135), 1.4));
    p.setBrush(colour);
    p.drawEllipse(QPointF(16, 16), 12, 12);
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10, 16), QPointF(22, 16));
    if (plus) p.drawLine(QPointF(16, 10), QPointF(16, 22));
}

void Key(QPainter& p) {  // success audit
    p.setPen(Outline(1.4));
    p.setBrush(kAmber);
    QPainterPath key;
    key.addEllipse(QPointF(10, 16), 6.5, 6.5);
    key.addRect(QRectF(15, 14.5, 13, 3));
    key.addRect(QRectF(22, 17, 2.5, 4));
    key.addRect(QRectF(26, 17, 2, 3));
    key = key.simplified();
    key.addEllipse(QPointF(8.5, 16), 2, 2);
    key.setFillRule(Qt::OddEvenFill);
    p.drawPath(key);
}

void Lock(QPainter& p) {  // failed audit
    p.setPen(QPen(kGrey.darker(130), 3));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(9, 4, 14, 16), 0, 180 * 16);
    p.drawLine(QPointF(9, 12), QPointF(9, 15));
    p.drawLine(QPointF(23, 12), QPointF(23, 15));
    p.setPen(Outline(1.4));
    p.setBrush(kAmber);
    p.drawRoundedRect(QRectF(6, 14, 20, 15), 2, 2);
    Badge(p, QPointF(24, 24), kRed);
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(21.5, 21.5), QPointF(26.5, 26.5));
    p.drawLine(QPointF(26.5, 21.5), QPointF(21.5, 26.5));
}

// The icon resources of the utility (and of the framework's sample, which shows the same ones).
const std::map<int, Drawing>& Drawings() {
    static const std::map<int, Drawing> drawings = {
        {129, Disk},                                        // Disk Space tab
        {147, EventsAndFiles},                              // Event Logs/Files tab
        {148, Reports},                                     // Reports... button
        {150, Logging},                                     // Logging tab
        {155, Monitor},                                     // the application
        {162, Start},                                       // Start... button
        {163, LogFile},                                     // Display Log File... button
        {164, Stop},                                        // Stop... button
        {174, Bell},                                        // Alerting tab
        {205, Folder},                                      // Files && Directories tab
        {210, EventLog},                                    // an event log entry
        {211, LogFile},                                     // a log file entry
        {212, [](QPainter& p) { Sign(p, kGreen, true); }},  // an included keyword
        {213, [](QPainter& p) { Sign(p, kRed, false); }},   // an excluded keyword
        {214, Key},                                         // success audit
        {215, Lock},                                        // failed audit
        {301, Chart},                                       // Performance tab
        {328, Services},                                    // Service Monitoring tab
        {330, Settings},                                    // Settings tab
        {1040, Printer},                                    // Printer Status tab
    };
    return drawings;
}

QPixmap Draw(const Drawing& drawing, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    drawing(p);
    return pixmap;
}

}  // namespace

std::optional<QIcon> DrawnIcon(int id) {
    auto drawing = Drawings().find(id);
    if (drawing == Drawings().end()) return std::nullopt;
    QIcon icon;
    for (int size : {16, 20, 24, 32, 48}) icon.addPixmap(Draw(drawing->second, size));
    return icon;
}

}  // namespace framework::qt
