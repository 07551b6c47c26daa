#pragma once
// Moments joins the application: the scheduler's headless entry at start-up, the role's
// moments for the chat page's {{moment_items_N}} placeholders, and the background log page's
// route "/moments_auto_log".

class MomentsFeature {
public:
    MomentsFeature() = delete;
    static void registerFeature();
};
