/*
 * Lets the portable USB tree walk run on Windows. The static assertions tie the walk's fixed
 * record offsets and request codes to the SDK's own declarations, so a mismatch stops the build.
 * HostControllerInterfacePaths lists present host controllers through SetupAPI. Open turns a
 * device path into a WindowsUsbDevice, whose IoControl forwards requests to DeviceIoControl.
 * EnumerateUsbDeviceIds hands a WindowsUsbDeviceIo to usb::WalkUsbTree, and IsUsbDevicePresent
 * matches the resulting identifiers against a wanted list.
 */
#include "usbkey/usb_tree_windows.h"

#include <windows.h>
#include <setupapi.h>
#include <winioctl.h>
#include <usbioctl.h>

#include <cstddef>
#include <utility>

#include "common/handles.h"

namespace wayfarer {
namespace {

// The portable walk reads the kernel's records at fixed offsets; they are
// held here against the platform's own declarations.
static_assert(sizeof(USB_HCD_DRIVERKEY_NAME) == usb::layout::kNameRecordSize, "driver key name record");
static_assert(offsetof(USB_HCD_DRIVERKEY_NAME, DriverKeyName) == usb::layout::kNameRecordText, "driver key name text");
static_assert(sizeof(USB_ROOT_HUB_NAME) == usb::layout::kNameRecordSize, "root hub name record");
static_assert(offsetof(USB_ROOT_HUB_NAME, RootHubName) == usb::layout::kNameRecordText, "root hub name text");
static_assert(sizeof(USB_NODE_INFORMATION) == usb::layout::kNodeInformationSize, "node information");
static_assert(offsetof(USB_NODE_INFORMATION, u.HubInformation.HubDescriptor.bNumberOfPorts) ==
                  usb::layout::kNodeInformationPorts,
              "hub's port count");
static_assert(sizeof(USB_PIPE_INFO) == usb::layout::kPipeInfoSize, "pipe record");
static_assert(sizeof(USB_NODE_CONNECTION_INFORMATION_EX) == usb::layout::kConnectionFixedSize, "connection record");
// Both connection records share the fixed size and the hub-flag and status offsets, so one reading
// of the buffer serves the reply to either request.
static_assert(sizeof(USB_NODE_CONNECTION_INFORMATION) == usb::layout::kConnectionFixedSize, "plain connection record");
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, ConnectionIndex) == usb::layout::kConnectionIndex, "index");
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, DeviceDescriptor.idVendor) ==
                  usb::layout::kConnectionIdVendor,
              "vendor id");
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, DeviceDescriptor.idProduct) ==
                  usb::layout::kConnectionIdProduct,
              "product id");
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, DeviceIsHub) == usb::layout::kConnectionDeviceIsHub, "hub flag");
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, ConnectionStatus) == usb::layout::kConnectionStatus, "status");
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceIsHub) == usb::layout::kConnectionDeviceIsHub, "hub flag");
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, ConnectionStatus) == usb::layout::kConnectionStatus, "status");
static_assert(sizeof(USB_NODE_CONNECTION_NAME) == usb::layout::kConnectionNameSize, "connection name record");
static_assert(offsetof(USB_NODE_CONNECTION_NAME, ActualLength) == usb::layout::kConnectionNameLength, "name length");
static_assert(offsetof(USB_NODE_CONNECTION_NAME, NodeName) == usb::layout::kConnectionNameText, "name text");
// The request codes are pinned as well, so the codes the walk sends are the SDK's.
static_assert(IOCTL_GET_HCD_DRIVERKEY_NAME == usb::kIoctlGetHcdDriverKeyName, "driver key name request");
static_assert(IOCTL_USB_GET_ROOT_HUB_NAME == usb::kIoctlGetRootHubName, "root hub name request");
static_assert(IOCTL_USB_GET_NODE_INFORMATION == usb::kIoctlGetNodeInformation, "node information request");
static_assert(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX == usb::kIoctlGetNodeConnectionInformationEx, "ex request");
static_assert(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION == usb::kIoctlGetNodeConnectionInformation, "plain request");
static_assert(IOCTL_USB_GET_NODE_CONNECTION_NAME == usb::kIoctlGetNodeConnectionName, "connection name request");

// GUID_DEVINTERFACE_USB_HOST_CONTROLLER of usbiodef.h, spelled out so that
// no source has to define it through initguid.h.
constexpr GUID kUsbHostControllerInterface = {
    0x3ABF6F2D, 0x71C4, 0x462A, {0x8A, 0x92, 0x1E, 0x68, 0x61, 0xE6, 0xAF, 0x27}};

// Each UTF-16 unit is copied as it stands; wchar_t is 16 bits on Windows, so surrogate pairs pass
// through as two units with no conversion.
std::wstring ToWideUnits(const std::u16string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (const char16_t unit : text) {
        wide.push_back(static_cast<wchar_t>(unit));
    }
    return wide;
}

class WindowsUsbDevice final : public usb::UsbDevice {
public:
    explicit WindowsUsbDevice(unique_hfile handle) : handle_(std::move(handle)) {}

    bool IoControl(uint32_t code, const void* in, size_t inSize, void* out, size_t outSize) override {
        // DeviceIoControl takes DWORD sizes, so a larger size would be truncated on a 64-bit
        // build; such a request is reported as a failure instead.
        if (inSize > MAXDWORD || outSize > MAXDWORD) {
            return false;
        }
        DWORD returned = 0;
        // The input buffer is only read; the API's parameter is not const.
        return ::DeviceIoControl(handle_.get(), code, const_cast<void*>(in), static_cast<DWORD>(inSize),
                                 out, static_cast<DWORD>(outSize), &returned, nullptr) != FALSE;
    }

private:
    unique_hfile handle_;
};

}  // namespace

std::unique_ptr<usb::UsbDevice> WindowsUsbDeviceIo::Open(const std::u16string& name) {
    const std::wstring wide = ToWideUnits(name);
    unique_hfile handle(::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    // Returns null when the path cannot be opened; otherwise the returned device owns the handle
    // and closes it.
    if (!handle) {
        return nullptr;
    }
    return std::make_unique<WindowsUsbDevice>(std::move(handle));
}

std::vector<std::u16string> WindowsUsbDeviceIo::HostControllerInterfacePaths() {
    std::vector<std::u16string> paths;
    const unique_hdevinfo set(::SetupDiGetClassDevsW(&kUsbHostControllerInterface, nullptr, nullptr,
                                                     DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set) {
        return paths;
    }
    constexpr size_t kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    // The index climbs until enumeration fails, which ends the list whether the interfaces ran out
    // or the call failed for another reason.
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        if (!::SetupDiEnumDeviceInterfaces(set.get(), nullptr, &kUsbHostControllerInterface, index,
                                           &data)) {
            break;
        }
        DWORD required = 0;
        ::SetupDiGetDeviceInterfaceDetailW(set.get(), &data, nullptr, 0, &required, nullptr);
        // A size that does not reach past DevicePath leaves no room for even one character, so
        // this interface is skipped, as it is on the later failure.
        if (required <= kPathOffset) {
            continue;
        }
        // DWORD storage keeps the record aligned as the API expects.
        std::vector<DWORD> storage((required + sizeof(DWORD) - 1) / sizeof(DWORD));
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        // cbSize is the fixed record's size, not `required`; the API checks it against the
        // record's own size.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!::SetupDiGetDeviceInterfaceDetailW(set.get(), &data, detail, required, nullptr, nullptr)) {
            continue;
        }
        // The path runs to its terminator, never past the record.
        const auto* path = reinterpret_cast<const wchar_t*>(
            reinterpret_cast<const BYTE*>(storage.data()) + kPathOffset);
        // With DevicePath at offset 4 and a required size of 100, room is (100 - 4) / 2 = 48
        // characters, which bounds the copy even without a terminator.
        const size_t room = (required - kPathOffset) / sizeof(wchar_t);
        std::u16string text;
        for (size_t i = 0; i < room && path[i] != L'\0'; ++i) {
            text.push_back(static_cast<char16_t>(path[i]));
        }
        // An empty path would name nothing to open, so it is dropped.
        if (!text.empty()) {
            paths.push_back(std::move(text));
        }
    }
    return paths;
}

std::vector<uint32_t> EnumerateUsbDeviceIds() {
    WindowsUsbDeviceIo io;
    // The walk gets the Windows device access through `io`, which lives only for this call.
    return usb::WalkUsbTree(io);
}

bool IsUsbDevicePresent(const std::vector<uint32_t>& wanted) {
    // An empty wanted list returns false at once, without walking the bus.
    if (wanted.empty()) {
        return false;
    }
    return usb::AnyIdentifierWanted(EnumerateUsbDeviceIds(), wanted);
}

}  // namespace wayfarer
