import { Placeholder } from '../placeholder';

export function SettingsPage({ param }: { param: string }) {
  void param;
  return <Placeholder title="تنظیمات" />;
}
