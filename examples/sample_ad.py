#!/usr/bin/env python3
"""Gives the ad server stand-in (tests/adserver/adserver.py) a sample ad, as an ad server would serve it.

Start:  python3 sample_ad.py --adserver PORT --pages HOST:PORT --media DIR [--zone ZONE]

Makes the media in DIR (ffmpeg: a 15 s test-pattern clip with a tone; ImageMagick: labelled
button pictures, an end card, the reward pop-ups' pictures) and adds the stand-in's rules: the
configuration with one reward zone whose ad has the video with its skip and engagement buttons,
the static end card (its "Info" button opens http://PAGES/info.html in the ad's browser, its
"Replay" and "Continue" buttons), the browser's bar and both reward pop-ups.
"""
import argparse
import json
import os
import subprocess
import urllib.request


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"  # fonts-dejavu-core


def picture(path, width, height, colour, text="", size=18, text_colour="white"):
    args = ["convert", "-size", "%dx%d" % (width, height), "xc:" + colour]
    if text:
        args += ["-font", FONT, "-fill", text_colour, "-gravity", "center", "-pointsize", str(size), "-annotate", "0", text]
    run(args + [path])


def make_media(media):
    os.makedirs(media, exist_ok=True)
    clip = os.path.join(media, "clip.mp4")
    if not os.path.exists(clip):
        run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f", "lavfi",
             "-i", "sine=frequency=440:sample_rate=44100", "-t", "15", "-c:v", "libx264", "-pix_fmt", "yuv420p",
             "-c:a", "aac", "-shortest", clip])
    p = lambda name: os.path.join(media, name)
    picture(p("skip.png"), 120, 48, "#202838", "Skip", 20)
    picture(p("engage.png"), 170, 40, "#2d6cdf")
    picture(p("card.png"), 480, 320, "#16213a", "Sample product\n\nThanks for watching", 26)
    # The card's buttons are drawn at twice their size in the card's 480 x 320
    # design (their centres lie 77 apart there, so they are 72 wide).
    picture(p("info.png"), 144, 80, "#2d6cdf", "Info", 26)
    picture(p("replay.png"), 144, 80, "#4a5573", "Replay", 26)
    picture(p("continue.png"), 144, 80, "#1f9d55", "Continue", 26)
    picture(p("close.png"), 44, 44, "#c0392b", "X", 22)
    picture(p("back.png"), 44, 44, "#4a5573", "<", 22)
    picture(p("forward.png"), 44, 44, "#4a5573", ">", 22)
    picture(p("bar.png"), 480, 44, "#202838")
    picture(p("dialog.png"), 300, 200, "#16213a")
    picture(p("logo.png"), 51, 31, "#f2b233", "ad", 14, "black")
    picture(p("backdrop.png"), 480, 320, "#0b1020")
    picture(p("mark.png"), 101, 61, "#2d6cdf", "Sample", 14)
    picture(p("yes.png"), 100, 40, "#1f9d55", "Yes", 18)
    picture(p("no.png"), 100, 40, "#c0392b", "No", 18)
    picture(p("done.png"), 100, 40, "#1f9d55", "Done", 18)


def button(base, image, width, height, **more):
    b = {"enabled": True, "width": width, "height": height, "scale": 1,
         "image_normal": base + image, "image_normal_last_modified": "1"}
    b.update(more)
    return b


def popup(base, which):
    dialog = {"width": 300, "height": 200, "scale": 1,
              "label_reward": "Your reward: [REWARD_AMOUNT] [REWARD_NAME]",
              "label_fraction": "Watch [VIDEO_CREDIT_BALANCE] of [VIDEOS_PER_REWARD] videos",
              "label_rgba": "ffffff", "image": base + "dialog.png", "image_last_modified": "1",
              "logo": {"width": 51, "height": 31, "scale": 1, "image": base + "logo.png", "image_last_modified": "1"}}
    if which == "pre":
        dialog["option_no"] = button(base, "no.png", 100, 40, click_action="rwdx_cancel", click_action_type="command")
        dialog["option_yes"] = button(base, "yes.png", 100, 40, click_action="rwdx_show_ad",
                                      click_action_type="command")
    else:
        dialog["option_done"] = button(base, "done.png", 100, 40, click_action="rwdx_done", click_action_type="command")
    return {"dialog": dialog, "background_image": base + "backdrop.png", "background_image_last_modified": "1",
            "background_logo": {"width": 101, "height": 61, "scale": 1, "image": base + "mark.png",
                                "image_last_modified": "1"}}


def configuration(base, pages, zone):
    info = "http://%s/info.html" % pages
    video = {"enabled": True, "duration": 15, "url": base + "clip.mp4", "last_modified": "1",
             "skip_video": button(base, "skip.png", 120, 48, delay=3),
             "in_video_engagement": button(base, "engage.png", 170, 40, label="Learn more", delay=1,
                                           click_action=info, click_action_type="url", event="info")}
    card = {"enabled": True, "static": {
        "enabled": True, "width": 480, "height": 320, "background_image": base + "card.png",
        "background_image_last_modified": "1",
        "info": button(base, "info.png", 72, 40, event="info", click_action=info, click_action_type="url"),
        "replay": button(base, "replay.png", 72, 40, click_action="replay", click_action_type="command"),
        "continue": button(base, "continue.png", 72, 40, event="continue", click_action="continue",
                           click_action_type="command")}}
    browser = {"enabled": True, "background_bar_image": base + "bar.png", "background_bar_image_last_modified": "1",
               "close": button(base, "close.png", 44, 44, click_action="browser_close", click_action_type="command"),
               "back": button(base, "back.png", 44, 44, click_action="browser_back", click_action_type="command"),
               "forward": button(base, "forward.png", 44, 44, click_action="browser_forward",
                                 click_action_type="command")}
    ad = {"uuid": "sample-ad", "video": video, "companion_ad": card, "in_app_browser": browser,
          "rwdx": {"enabled": True, "pre_popup": popup(base, "pre"), "post_popup": popup(base, "post")}}
    rwdx = {"enabled": True, "reward_name": "coins", "reward_amount": 10, "videos_per_reward": 1,
            "client_side": True}
    zones = [{"uuid": zone, "enabled": True, "play_order": ["sample-ad"], "rwdx": rwdx, "ads": [ad]}]
    return {"app": {"enabled": True, "cache_network_pass_filter": "all", "zones": zones}}


def add_rule(port, rule):
    request = urllib.request.Request("http://127.0.0.1:%d/_rule" % port, data=json.dumps(rule).encode(),
                                     method="POST", headers={"Content-Type": "application/json"})
    urllib.request.urlopen(request, timeout=10).read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--adserver", type=int, required=True)
    parser.add_argument("--pages", required=True)
    parser.add_argument("--media", required=True)
    parser.add_argument("--zone", default="demo")
    args = parser.parse_args()
    make_media(args.media)
    base = "http://127.0.0.1:%d/m/" % args.adserver
    add_rule(args.adserver, {"method": "POST", "path": "/zlv/", "prefix": True, "json": {"status": "success"}})
    add_rule(args.adserver, {"method": "POST", "path": "/zlv/configure",
                             "json": configuration(base, args.pages, args.zone)})
    for name in sorted(os.listdir(args.media)):
        add_rule(args.adserver, {"path": "/m/%s.gz" % name, "file": os.path.join(args.media, name), "gzip": True})


if __name__ == "__main__":
    main()
