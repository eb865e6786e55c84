// The list of serial devices on Linux, read from a sysfs tree and a /dev tree that the test lays
// out the way the kernel and udev do, and the presence check against a real pseudo-terminal.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "serial/device_list.h"
#include "support/pty_peer.h"

namespace torven {

// Every field on a failure, for gtest.
void PrintTo(const SerialDeviceInfo& d, std::ostream* os) {
    *os << "{" << d.device << " aliases[";
    for (const auto& alias : d.aliases) *os << " " << alias;
    *os << " ] driver=" << d.driver << " usb=" << d.usbVendorId << ":" << d.usbProductId
        << " manufacturer=" << d.manufacturer << " product=" << d.product
        << " serial=" << d.serialNumber << " description=" << d.description
        << " friendlyName=" << d.friendlyName << "}";
}

namespace {

namespace fs = std::filesystem;

// A folder of its own below /tmp, removed with everything in it.
class TempFolder {
  public:
    TempFolder() {
        char name[] = "/tmp/torven-devices-XXXXXX";
        if (::mkdtemp(name) != nullptr)
            path_ = name;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A sysfs tree and a /dev tree below one folder, with the kernel's and udev's relative links.
class FakeMachine {
  public:
    explicit FakeMachine(fs::path root) : root_(std::move(root)) {}

    fs::path Sys() const { return root_ / "sys"; }
    fs::path Dev() const { return root_ / "dev"; }

    // The file `at` (below the root) holding `text` and a line break, as sysfs attributes do.
    void File(const fs::path& at, const std::string& text) const {
        fs::create_directories((root_ / at).parent_path());
        std::ofstream(root_ / at) << text << "\n";
    }

    // A link at `at` to `to` (both below the root), relative as the kernel and udev make them.
    void Link(const fs::path& at, const fs::path& to) const {
        fs::create_directories((root_ / at).parent_path());
        fs::create_symlink(fs::relative(root_ / to, (root_ / at).parent_path()), root_ / at);
    }

    // The device folder `device` (below sys/devices) on the bus `bus`, bound to `driver` when
    // that is not empty.
    void Device(const std::string& device, const std::string& bus,
                const std::string& driver = "") const {
        const fs::path folder = fs::path("sys/devices") / device;
        fs::create_directories(root_ / folder);
        Link(folder / "subsystem", fs::path("sys/bus") / bus);
        if (!driver.empty())
            Link(folder / "driver", fs::path("sys/bus") / bus / "drivers" / driver);
    }

    // A USB device with the identity it reports.
    void UsbDevice(const std::string& device, const std::string& vendor,
                   const std::string& productId, const std::string& manufacturer,
                   const std::string& product, const std::string& serial) const {
        Device(device, "usb", "usb");
        const fs::path folder = fs::path("sys/devices") / device;
        File(folder / "idVendor", vendor);
        File(folder / "idProduct", productId);
        File(folder / "manufacturer", manufacturer);
        File(folder / "product", product);
        File(folder / "serial", serial);
    }

    // The tty `name` of the device `device` (empty: a virtual tty, which has no device), with its
    // entry in class/tty and its node in /dev (a plain file: only root makes device nodes).
    void Tty(const std::string& name, const std::string& device) const {
        const fs::path folder =
            fs::path("sys/devices") / (device.empty() ? "virtual" : device) / "tty" / name;
        fs::create_directories(root_ / folder);
        if (!device.empty())
            Link(folder / "device", fs::path("sys/devices") / device);
        Link(fs::path("sys/class/tty") / name, folder);
        File(fs::path("dev") / name, "");
    }

  private:
    fs::path root_;
};

TEST(DeviceList, ListsTheSerialDevicesOfTheSysfsTree) {
    TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    const FakeMachine m(temp.path());

    // A USB serial adapter: the tty hangs on the usb-serial port below the USB interface.
    const std::string ftdi = "pci0000:00/0000:00:14.0/usb1/1-1";
    m.UsbDevice(ftdi, "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI");
    m.Device(ftdi + "/1-1:1.0", "usb", "ftdi_sio");
    m.Device(ftdi + "/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
    m.Tty("ttyUSB0", ftdi + "/1-1:1.0/ttyUSB0");
    m.Link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "dev/ttyUSB0");
    m.Link("dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", "dev/ttyUSB0");

    // A CDC-ACM device: the tty hangs on the USB interface itself.
    const std::string acm = "pci0000:00/0000:00:14.0/usb1/1-2";
    m.UsbDevice(acm, "2e8a", "000a", "Raspberry Pi", "Pico", "E66138935F4B2A21");
    m.Device(acm + "/1-2:1.0", "usb", "cdc_acm");
    m.Tty("ttyACM0", acm + "/1-2:1.0");
    m.Link("dev/serial/by-id/usb-Raspberry_Pi_Pico_E66138935F4B2A21-if00", "dev/ttyACM0");

    // A UART on the mainboard, described by the firmware, as Linux 6.5 and later lay it out:
    // the serial core's controller and port devices between the UART and its tty.
    m.Device("pnp0/00:04", "pnp", "serial");
    m.Device("pnp0/00:04/00:04:0", "serial-base", "ctrl");
    m.Device("pnp0/00:04/00:04:0/00:04:0.0", "serial-base", "port");
    m.Tty("ttyS0", "pnp0/00:04/00:04:0/00:04:0.0");
    m.File("sys/class/tty/ttyS0/type", "4");  // PORT_16550A

    // A port that the 8250 driver holds ready with no UART behind it.
    m.Device("platform/serial8250", "platform", "serial8250");
    m.Tty("ttyS1", "platform/serial8250");
    m.File("sys/class/tty/ttyS1/type", "0");  // PORT_UNKNOWN

    // Virtual ttys.
    m.Tty("tty0", "");
    m.Tty("ptmx", "");

    const std::string dev = m.Dev().string();
    // device, aliases, driver, USB vendor and product id, manufacturer, product, serial number,
    // description, friendly name
    const std::vector<SerialDeviceInfo> expected = {
        {dev + "/ttyACM0",
         {dev + "/serial/by-id/usb-Raspberry_Pi_Pico_E66138935F4B2A21-if00"},
         "cdc_acm",
         "2e8a",
         "000a",
         "Raspberry Pi",
         "Pico",
         "E66138935F4B2A21",
         "",
         ""},
        {dev + "/ttyS0", {}, "serial", "", "", "", "", "", "", ""},
        {dev + "/ttyUSB0",
         {dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
          dev + "/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"},
         "ftdi_sio",
         "0403",
         "6001",
         "FTDI",
         "FT232R USB UART",
         "A50285BI",
         "",
         ""},
    };
    EXPECT_EQ(ListSerialDevices(m.Sys().string(), dev), expected);
}

TEST(DeviceList, NoSysfsNoDevices) {
    TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    EXPECT_TRUE(ListSerialDevices((temp.path() / "sys").string(), "/dev").empty());
}

TEST(DeviceList, PresentIsACharacterDeviceWithLinksFollowed) {
    test::PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    const fs::path link = temp.path() / "reader";
    fs::create_symlink(peer.path(), link);
    const fs::path file = temp.path() / "plain";
    std::ofstream(file) << "not a device";

    const std::pair<std::string, bool> cases[] = {
        {peer.path(), true},
        {link.string(), true},
        {(temp.path() / "missing").string(), false},
        {file.string(), false},
        {temp.path().string(), false},
    };
    for (const auto& [path, present] : cases) EXPECT_EQ(SerialDevicePresent(path), present) << path;
}

TEST(DeviceList, NamesSortByTheirNumbers) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    const Case cases[] = {
        {"COM2", "COM10", true},
        {"COM10", "COM2", false},
        {"ttyS9", "ttyS10", true},
        {"ttyACM0", "ttyS0", true},
        {"ttyS1", "ttyS1", false},
        {"ttyUSB", "ttyUSB0", true},
        {"ttyUSB0", "ttyUSB", false},
        {"COM02", "COM2", true},
        {"COM2", "COM02", false},
        {"COM010", "COM9", false},
        {"/dev/ttyS2", "/dev/ttyUSB0", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialDeviceNameLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// The USB ids in the hardware ids Windows gives serial ports: of USB adapters, of adapters whose
// driver enumerates the port itself, of the interface of a composite device; none in those of
// other buses or of malformed ids.
TEST(DeviceList, UsbIdsOfAHardwareId) {
    const struct {
        const char* id;
        std::optional<UsbIds> ids;
    } cases[] = {
        {R"(USB\VID_1A86&PID_7523&REV_0264)", UsbIds{"1a86", "7523"}},
        {R"(USB\VID_1A86&PID_7523)", UsbIds{"1a86", "7523"}},
        {R"(usb\vid_0403&pid_6001)", UsbIds{"0403", "6001"}},
        {R"(FTDIBUS\COMPORT&VID_0403&PID_6001)", UsbIds{"0403", "6001"}},
        {R"(USB\VID_2341&PID_0043&MI_00)", UsbIds{"2341", "0043"}},
        {R"(USB\VID_10C4&PID_EA60\0001)", UsbIds{"10c4", "ea60"}},
        {R"(ACPI\PNP0501)", std::nullopt},
        {R"(*PNP0501)", std::nullopt},
        {R"(BTHENUM\{00001101-0000-1000-8000-00805f9b34fb}_VID&0001005d_PID&2400)", std::nullopt},
        {R"(USB\VID_12&PID_34)", std::nullopt},
        {R"(USB\VID_12345&PID_6789)", std::nullopt},
        {R"(USB\VID_1A86&PID_75231)", std::nullopt},
        {R"(USB\VID_GHIJ&PID_7523)", std::nullopt},
        {R"(USB\VID_1A86)", std::nullopt},
        {R"(USB\XVID_1A86&PID_7523)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto ids = UsbIdsOfHardwareId(c.id);
        EXPECT_EQ(ids.has_value(), c.ids.has_value()) << c.id;
        if (ids && c.ids) {
            EXPECT_EQ(*ids, *c.ids) << c.id;
        }
    }
}

}  // namespace
}  // namespace torven
