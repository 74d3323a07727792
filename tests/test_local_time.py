"""The user's clock, black-box: the log's time stamps and the exports' default names are
in the local time zone, for zones far from UTC and a half or three quarters of an hour
off it. Windows takes the zone from its own setting, which Wine derives from TZ."""

import datetime
import os
import re
import unittest
import zoneinfo

from harness import ZiphostTest, make_zip, request

ZONES = ("Pacific/Kiritimati", "Asia/Kathmandu", "America/St_Johns")
STAMP = re.compile(rb"^(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}) ", re.M)


def wall_clock(zone):
    """The time on a clock in `zone` now, to the second."""
    return datetime.datetime.now(zoneinfo.ZoneInfo(zone)).replace(tzinfo=None, microsecond=0)


class LocalTimeTest(ZiphostTest):

    def test_stamps_and_default_names_follow_the_time_zone(self):
        make_zip(self.path("app.zip"), [("zul-master/index.html", b"<p>hi</p>")])
        for zone in ZONES:
            with self.subTest(zone=zone):
                earliest = wall_clock(zone)
                z = self.start("-tgtzip", "app.zip", env=dict(os.environ, TZ=zone))
                name = request(z.port, "POST", "/offlinehandler",
                               headers=[("X-Action", "savecsv")], body=b"a,b\n").body.decode()
                z.wait_for_log(rb"Outputing to ")
                latest = wall_clock(zone)
                z.close()
                times = [datetime.datetime.strptime(name, "%Y-%m-%d-%H-%M-%S.csv")]
                times += [datetime.datetime.strptime(s.decode(), "%Y/%m/%d %H:%M:%S")
                          for s in STAMP.findall(z.log())]
                self.assertEqual(len(times), 3, z.log())
                for t in times:
                    self.assertTrue(earliest <= t <= latest, "%s is not between %s and %s"
                                    % (t, earliest, latest))
                os.unlink(self.path(name))


if __name__ == "__main__":
    unittest.main()
