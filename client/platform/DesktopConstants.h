#pragma once

#include <QtGlobal>

// The numbers of the Windows desktop that the programs put into posted messages, show calls and
// hit tests, under their Windows names, so that code reads like the algorithms it follows.
// They are our own constants: no platform header is included anywhere.
namespace ko::platform {

// Window messages.
constexpr quint32 WM_KEYDOWN = 0x0100;
constexpr quint32 WM_KEYUP = 0x0101;
constexpr quint32 WM_MOUSEMOVE = 0x0200;
constexpr quint32 WM_LBUTTONDOWN = 0x0201;
constexpr quint32 WM_LBUTTONUP = 0x0202;
constexpr quint32 WM_NCHITTEST = 0x0084;

// Virtual keys.
constexpr quint32 VK_RETURN = 0x0D;
constexpr quint32 VK_DOWN = 0x28;

// Key state carried in the wParam of mouse messages.
constexpr quint32 MK_LBUTTON = 0x0001;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_RESTORE = 9;

// Answers to WM_NCHITTEST.
constexpr int HTNOWHERE = 0;
constexpr int HTCLIENT = 1;
constexpr int HTCAPTION = 2;
constexpr int HTLEFT = 10;
constexpr int HTRIGHT = 11;
constexpr int HTTOP = 12;
constexpr int HTTOPLEFT = 13;
constexpr int HTTOPRIGHT = 14;
constexpr int HTBOTTOM = 15;
constexpr int HTBOTTOMLEFT = 16;
constexpr int HTBOTTOMRIGHT = 17;

// Last-error codes: a program that is not found, one that may not be started, and a call on a
// window that does not exist (any more).
constexpr quint32 ERROR_FILE_NOT_FOUND = 2;
constexpr quint32 ERROR_ACCESS_DENIED = 5;
constexpr quint32 ERROR_INVALID_WINDOW_HANDLE = 1400;

// The density of a desktop without scaling.
constexpr int DEFAULT_LOGICAL_DPI = 96;

} // namespace ko::platform
