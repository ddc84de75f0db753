/*
 * Checks that a display can copy windows, and copies one redirected window's composite pixmap into
 * a shared-memory image. The constructor redirects the window and the destructor undoes this after
 * freeing the image and the pixmap. Each copy() names the pixmap when needed, remakes the image
 * when the size changes, and reads the pixels with XShmGetImage.
 */
#include "platform/linux/x11_window_copy.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace corvyn::platform {

std::optional<std::string> missing_capture_extension(Display* d) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XCompositeQueryExtension(d, &event_base, &error_base)) return "the display has no Composite extension";
    XCompositeQueryVersion(d, &major, &minor);
    // Only 0.0 and 0.1 are rejected; 1.x or later passes.
    if (major == 0 && minor < 2) return "the display's Composite extension is older than 0.2";
    if (!XDamageQueryExtension(d, &event_base, &error_base)) return "the display has no DAMAGE extension";
    if (!XShmQueryExtension(d)) return "the display has no MIT-SHM extension";
    return std::nullopt;
}

X11WindowCopy::X11WindowCopy(Display* d, Window window) : d_(d), window_(window) {
    XCompositeRedirectWindow(d_, window_, CompositeRedirectAutomatic);
}

X11WindowCopy::~X11WindowCopy() {
    free_image();
    free_pixmap();
    XCompositeUnredirectWindow(d_, window_, CompositeRedirectAutomatic);
    XSync(d_, False);
}

X11WindowCopy::Result X11WindowCopy::copy() {
    XWindowAttributes a;
    // Only a mapped window has a composite pixmap.
    if (!XGetWindowAttributes(d_, window_, &a) || a.map_state != IsViewable) {
        // The pixmap is dropped while the window is unmapped, so a later mapping names a fresh
        // one.
        free_pixmap();
        return Result::Unavailable;
    }
    if (pixmap_ == None || rename_) {
        free_pixmap();
        rename_ = false;
        pixmap_ = XCompositeNameWindowPixmap(d_, window_);
    }
    // On a new size, or on the first call, the image is remade and nothing is copied; the next
    // call fills it. If making it fails, image_ stays null, so the next call tries again.
    if (!image_ || image_->width != a.width || image_->height != a.height) {
        if (!make_image(a.visual, a.depth, a.width, a.height)) return Result::Unavailable;
        return Result::NewSize;
    }
    if (!XShmGetImage(d_, pixmap_, image_, 0, 0, AllPlanes)) {
        // A failed read makes the next call name the pixmap afresh.
        rename_ = true;
        return Result::Unavailable;
    }
    return Result::Copied;
}

bool X11WindowCopy::make_image(Visual* visual, int depth, int width, int height) {
    free_image();
    image_ = XShmCreateImage(d_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm_,
                             static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image_) return false;
    if (image_->bits_per_pixel != 32) {
        free_image();
        return false;
    }
    // One segment holds the whole image: a 1920×1080 window with 7680 bytes a line needs 8,294,400
    // bytes.
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * static_cast<size_t>(image_->height),
                        IPC_CREAT | 0600);
    if (shm_.shmid < 0) {
        free_image();
        return false;
    }
    void* at = shmat(shm_.shmid, nullptr, 0);
    // Removed now, it goes once both sides have let go of it.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (at == reinterpret_cast<void*>(-1)) {
        free_image();
        return false;
    }
    shm_.shmaddr = image_->data = static_cast<char*>(at);
    shm_.readOnly = False;
    attached_ = XShmAttach(d_, &shm_) != 0;
    // The sync makes the server handle the attach before any XShmGetImage uses the segment.
    XSync(d_, False);
    if (!attached_) {
        free_image();
        return false;
    }
    return true;
}

void X11WindowCopy::free_image() {
    // The server detaches, and the sync waits for that, before this side calls shmdt. Resetting
    // shm_ afterwards makes a second call do nothing.
    if (attached_) {
        XShmDetach(d_, &shm_);
        XSync(d_, False);
    }
    attached_ = false;
    if (image_) {
        image_->data = nullptr;  // the shared segment isn't Xlib's to free
        XDestroyImage(image_);
        image_ = nullptr;
    }
    if (shm_.shmaddr) shmdt(shm_.shmaddr);
    shm_ = XShmSegmentInfo{0, -1, nullptr, False};
}

void X11WindowCopy::free_pixmap() {
    if (pixmap_ != None) XFreePixmap(d_, pixmap_);
    pixmap_ = None;
}

}  // namespace corvyn::platform
