// The real tone: ALSA's default PCM is pointed at the `file` plugin through an .asoundrc in a
// temporary home, and the samples it records are measured.
#include <QtTest>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/beep.h"

class BeepToneTest : public QObject {
    Q_OBJECT

  private slots:
    void toneOf1000HzFor300ms() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString raw = home.path() + "/tone.raw";
        QFile rc(home.path() + "/.asoundrc");
        QVERIFY(rc.open(QIODevice::WriteOnly));
        rc.write(
            "pcm.!default {\n"
            "    type file\n"
            "    slave.pcm \"null\"\n"
            "    file \"" +
            QFile::encodeName(raw) +
            "\"\n"
            "    format \"raw\"\n"
            "}\n");
        rc.close();
        qputenv("HOME", QFile::encodeName(home.path()));

        int bells = 0;
        auto beeper = torven::CreateBeeper([&bells] { ++bells; });
        QElapsedTimer timer;
        timer.start();
        beeper->Beep(1000, 300);
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(bells, 0);
        // Synchronous: it returns once the tone has sounded (and it does not hang).
        QVERIFY2(elapsed >= 299 && elapsed < 3000, qPrintable(QString::number(elapsed)));

        // Signed 16-bit little-endian mono at 48 kHz, as the beeper opens the PCM.
        QFile file(raw);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        std::vector<std::int16_t> samples(static_cast<std::size_t>(bytes.size()) / 2);
        std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
        const double seconds = samples.size() / 48000.0;
        QVERIFY2(std::abs(seconds - 0.300) < 0.015, qPrintable(QString::number(seconds)));

        // The frequency from the rising zero crossings over the tone.
        int crossings = 0;
        int peak = 0;
        for (std::size_t i = 1; i < samples.size(); ++i) {
            if (samples[i - 1] < 0 && samples[i] >= 0)
                ++crossings;
            peak = std::max(peak, std::abs(int(samples[i])));
        }
        const double hz = crossings / seconds;
        QVERIFY2(std::abs(hz - 1000) < 20, qPrintable(QString::number(hz)));
        QVERIFY(peak > 8000);
    }

    // Where no PCM opens, the fallback bell rings instead, at once.
    void bellWithoutSoundDevice() {
        QTemporaryDir home;
        QFile rc(home.path() + "/.asoundrc");
        QVERIFY(rc.open(QIODevice::WriteOnly));
        rc.write("pcm.!default { type hw card 99 }\n");
        rc.close();
        qputenv("HOME", QFile::encodeName(home.path()));
        int bells = 0;
        torven::CreateBeeper([&bells] { ++bells; })->Beep(300, 300);
        QCOMPARE(bells, 1);
    }
};

QTEST_GUILESS_MAIN(BeepToneTest)
#include "beep_tone_test.moc"
