#include "macos/macos_support.h"

#import <AppKit/AppKit.h>
#include <objc/runtime.h>

namespace MacSupport {

void enableSecureRestorableState()
{
    id<NSApplicationDelegate> delegate = [NSApp delegate];
    if (delegate == nil)
        return;
    const SEL selector = @selector(applicationSupportsSecureRestorableState:);
    if ([delegate respondsToSelector:selector])
        return;
    IMP answerYes = imp_implementationWithBlock(^BOOL(id, NSApplication *) { return YES; });
    class_addMethod([delegate class], selector, answerYes, "c@:@");
}

QString bundleShortVersion()
{
    id value = [[NSBundle mainBundle] objectForInfoDictionaryKey:@"CFBundleShortVersionString"];
    if (![value isKindOfClass:[NSString class]])
        return {};
    return QString::fromNSString(static_cast<NSString *>(value));
}

} // namespace MacSupport
